// What each kind of entry may hold, as SimulatedFactoryService reads it back: an entry that
// breaks these would be answered wrongly (a setting "notanumber" read as 0) or not at all (a
// value no reply can carry), so an import refuses it instead of storing it.
#pragma once

#include <cstdint>
#include <string>

#include "simulator/FactoryStore.h"

namespace zqfactory {

// The Fmd log's numbers run from 1 to 2^53: room for the log to grow past any imported
// number, and exact in every JSON reader.
constexpr int64_t kMaxFmdLogSeq = int64_t{1} << 53;

// False, with what is wrong and what the service expects, when the service could not answer
// the entry truly.
bool entryFitsTheService(const StoreEntry& entry, std::string* why);
bool fmdLogEntryFitsTheService(const FmdLogEntry& entry, std::string* why);

}  // namespace zqfactory
