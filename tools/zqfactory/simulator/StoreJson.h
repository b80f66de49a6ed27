// A store's whole contents as one JSON document, and back, without loss.
//
// {"zqfactoryStore": 1,
//  "entries": [{"space": "oem_info", "id": 16, "key": "0", "valueHex": "deadbeef"}, ...],
//  "fmdLog": [{"seq": 1, "kind": "data", "summary": "ints 1,0,0, 1 events"}, ...]}
//
// Every text or byte field is written under its own name as a JSON string when its bytes are
// valid UTF-8, and otherwise under its name with "Hex" appended as lowercase hex, so any bytes
// survive the round trip. The reader takes either form.
#pragma once

#include <string>

#include "simulator/FactoryStore.h"

namespace zqfactory {

// The version of this document's shape, written as "zqfactoryStore".
constexpr int kStoreJsonFormat = 1;

std::string contentsToJson(const StoreContents& contents);

// False, saying where and what, when the text is not a whole store export.
bool contentsFromJson(const std::string& text, StoreContents* contents, std::string* error);

}  // namespace zqfactory
