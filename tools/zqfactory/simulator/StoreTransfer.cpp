#include "simulator/StoreTransfer.h"

#include <sys/stat.h>
#include <unistd.h>

#include "simulator/FactoryStore.h"
#include "simulator/StoreJson.h"

namespace zqfactory {

TransferResult exportStore(const std::string& path, std::string* json) {
    // Read as it is: an export changes nothing in the file, not even its layout.
    Stored<std::unique_ptr<FactoryStore>> store = FactoryStore::openToRead(path);
    if (!store.ok()) return {TransferResult::End::kStoreUnusable, store.error()};
    // A damaged store may still read in part; an export of part of it would pass for the whole.
    Stored<Done> checked = (*store)->check();
    if (!checked.ok()) return {TransferResult::End::kStoreUnusable, checked.error()};
    Stored<StoreContents> contents = (*store)->contents();
    if (!contents.ok()) return {TransferResult::End::kStoreUnusable, contents.error()};
    *json = contentsToJson(*contents);
    return {TransferResult::End::kDone, ""};
}

namespace {

// The folders of a new store's path, owner-only, made once the import is known to go ahead.
void makeParentFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0700);
    }
}

}  // namespace

TransferResult importStore(const std::string& path, const std::string& json, bool replace) {
    StoreContents contents;
    std::string error;
    // The whole file is read before any store is touched.
    if (!contentsFromJson(json, &contents, &error)) {
        return {TransferResult::End::kRefused, "not a store export: " + error};
    }
    struct stat info;
    const bool existed = stat(path.c_str(), &info) == 0;
    if (existed && !replace) {
        return {TransferResult::End::kRefused,
                "the store " + path +
                    " already exists; give --force to replace everything it holds, or import "
                    "into a new --store"};
    }
    if (!existed) makeParentFolders(path);
    TransferResult result{TransferResult::End::kDone, ""};
    {
        Stored<std::unique_ptr<FactoryStore>> store =
            FactoryStore::open(path, FactoryStore::Create::kIfMissing);
        Stored<Done> done = store.ok() ? (*store)->check() : Stored<Done>(store.failure());
        if (done.ok()) done = (*store)->replaceContents(contents);
        if (!done.ok()) result = {TransferResult::End::kStoreUnusable, done.error()};
    }
    // A store this import created and could not fill is not left behind half made.
    if (result.end != TransferResult::End::kDone && !existed) {
        unlink(path.c_str());
        unlink((path + "-wal").c_str());
    }
    return result;
}

}  // namespace zqfactory
