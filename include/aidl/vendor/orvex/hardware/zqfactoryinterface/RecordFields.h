// Each record's fields, listed once in wire order, for code that visits records generically:
// the parcel framing, equality, printing, and tools that read or write records as text.
#pragma once

#include <tuple>

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

template <typename Record, typename T>
struct Field {
    const char* name;
    T Record::*member;
};

template <typename Record, typename T>
constexpr Field<Record, T> field(const char* name, T Record::*member) {
    return Field<Record, T>{name, member};
}

// Specialised beside each record, with `static constexpr auto list`: a tuple of its Fields.
// A new field goes at the end, so that older readers skip it and newer ones keep their default
// when an older writer leaves it out.
template <typename Record>
struct RecordFields;

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
