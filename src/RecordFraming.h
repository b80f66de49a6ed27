// The size-prefixed framing shared by every record, and the other operations that fold over a
// record's field list (RecordFields).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/RecordFields.h>

#include "WireCodec.h"

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

// Reads the fields the size field covers, in order, and ends at start + size: a writer with
// fewer fields leaves the rest to `unreached`, a writer with more has its extra bytes skipped.
// `within`: refuse a field that runs on past the end the size names, rather than read it
// whole and move back to that end.
template <typename Record, typename Fields, typename ReadField, typename Unreached, size_t... I>
binder_status_t readFramedFields(const AParcel* parcel, Record* record, const Fields& fields,
                                 bool within, const ReadField& readField,
                                 const Unreached& unreached, std::index_sequence<I...>) {
    const int32_t start = AParcel_getDataPosition(parcel);
    int32_t size = 0;
    binder_status_t status = AParcel_readInt32(parcel, &size);
    if (status != STATUS_OK) return status;
    // The size counts its own four bytes, and the end it names must be a valid position.
    if (size < 4) return STATUS_BAD_VALUE;
    if (start > std::numeric_limits<int32_t>::max() - size) return STATUS_BAD_VALUE;
    // How many fields the writer sent: each that starts before the end. The first starts right
    // after the size's four bytes, so only a size of 4 leaves it out, and only later fields need
    // the position asked for.
    size_t sent = 0;
    auto readNext = [&](auto index, const auto& field) {
        if constexpr (decltype(index)::value == 0) {
            if (size == 4) return false;
        } else {
            if (AParcel_getDataPosition(parcel) - start >= size) return false;
        }
        ++sent;
        status = readField(parcel, &(record->*field.member));
        return status == STATUS_OK;
    };
    (void)(readNext(std::integral_constant<size_t, I>(), std::get<I>(fields)) && ...);
    if (status != STATUS_OK) return status;
    ((I >= sent ? unreached(record->*std::get<I>(fields).member) : void()), ...);
    if (within && AParcel_getDataPosition(parcel) - start > size) return STATUS_BAD_VALUE;
    AParcel_setDataPosition(parcel, start + size);
    return STATUS_OK;
}

template <typename Record, typename... Fields, typename ReadField, typename Unreached>
binder_status_t readFramedFields(const AParcel* parcel, Record* record,
                                 const std::tuple<Fields...>& fields, bool within,
                                 const ReadField& readField, const Unreached& unreached) {
    return readFramedFields(parcel, record, fields, within, readField, unreached,
                            std::index_sequence_for<Fields...>());
}

// A record's own read: fields an older writer left out keep what they held.
template <typename Record, typename... Fields>
binder_status_t readFramed(const AParcel* parcel, Record* record,
                           const std::tuple<Fields...>& fields, bool within = false) {
    return readFramedFields(
        parcel, record, fields, within,
        [](const AParcel* from, auto* value) { return readValue(from, value); },
        [](const auto& /*kept*/) {});
}

template <typename Record>
binder_status_t readFramedWithin(const AParcel* parcel, Record* record) {
    return readFramed(parcel, record, RecordFields<Record>::list, true);
}

// Writes a placeholder size, the fields, then patches the size in place.
template <typename Record, typename... Fields>
binder_status_t writeFramed(AParcel* parcel, const Record& record,
                            const std::tuple<Fields...>& fields) {
    const int32_t start = AParcel_getDataPosition(parcel);
    binder_status_t status = AParcel_writeInt32(parcel, 0);
    if (status != STATUS_OK) return status;
    auto writeField = [&](const auto& field) {
        status = writeValue(parcel, record.*field.member);
        return status == STATUS_OK;
    };
    std::apply([&](const auto&... each) { (void)(writeField(each) && ...); }, fields);
    if (status != STATUS_OK) return status;
    const int32_t end = AParcel_getDataPosition(parcel);
    AParcel_setDataPosition(parcel, start);
    AParcel_writeInt32(parcel, end - start);
    AParcel_setDataPosition(parcel, end);
    return STATUS_OK;
}

template <typename Record, typename... Fields>
bool fieldsEqual(const Record& lhs, const Record& rhs, const std::tuple<Fields...>& fields) {
    return std::apply(
        [&](const auto&... each) { return ((lhs.*each.member == rhs.*each.member) && ...); },
        fields);
}

void formatValue(std::ostream& out, int32_t value);
void formatValue(std::ostream& out, bool value);
void formatValue(std::ostream& out, const std::string& value);
void formatValue(std::ostream& out, const std::vector<int8_t>& value);

template <typename Record>
auto formatValue(std::ostream& out, const Record& record) -> decltype(record.toString(), void()) {
    out << record.toString();
}

template <typename T>
void formatValue(std::ostream& out, const std::vector<T>& values) {
    out << '[';
    const char* separator = "";
    for (const T& value : values) {
        out << separator;
        formatValue(out, value);
        separator = ", ";
    }
    out << ']';
}

// Type{field: value, ...}, with strings quoted and escaped.
template <typename Record, typename... Fields>
std::string fieldsToString(const char* typeName, const Record& record,
                           const std::tuple<Fields...>& fields) {
    std::ostringstream out;
    out << typeName << '{';
    const char* separator = "";
    std::apply(
        [&](const auto&... each) {
            ((out << separator << each.name << ": ", formatValue(out, record.*each.member),
              separator = ", "),
             ...);
        },
        fields);
    out << '}';
    return out.str();
}

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface

// Defines the four operations of a record from its field list.
#define ZQFACTORY_DEFINE_RECORD(Type)                                                 \
    const char* Type::descriptor = "vendor.orvex.hardware.zqfactoryinterface." #Type; \
    binder_status_t Type::readFromParcel(const AParcel* parcel) {                     \
        return readFramed(parcel, this, RecordFields<Type>::list);                    \
    }                                                                                 \
    binder_status_t Type::writeToParcel(AParcel* parcel) const {                      \
        return writeFramed(parcel, *this, RecordFields<Type>::list);                  \
    }                                                                                 \
    bool Type::operator==(const Type& other) const {                                  \
        return fieldsEqual(*this, other, RecordFields<Type>::list);                   \
    }                                                                                 \
    std::string Type::toString() const {                                              \
        return fieldsToString(#Type, *this, RecordFields<Type>::list);                \
    }
