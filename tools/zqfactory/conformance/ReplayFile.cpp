#include "conformance/ReplayFile.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "values/StrictJson.h"
#include "values/ValueText.h"

namespace zqfactory {

namespace {

constexpr size_t kMaxReplayBytes = size_t{16} * 1024 * 1024;

bool writeTo(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

}  // namespace

std::string saveReplay(const SavedRequest& saved, std::string* error) {
    const Json document = {
        {"zqfactoryCheckReplay", 1},
        {"seed", saved.seed},
        {"index", saved.index},
        {"code", saved.request.code},
        {"token", saved.request.token == Token::kValid ? "valid" : "wrong"},
        {"arguments", ValueText<std::vector<uint8_t>>::toJson(saved.request.arguments)}};
    std::string file = "zqfactory-check-replay-" + std::to_string(saved.seed) + "-" +
                       std::to_string(saved.index) + ".json";
    if (writeTo(file, document.dump() + "\n")) return file;
    std::error_code failure;
    std::string path = (std::filesystem::temp_directory_path(failure) / file).string();
    if (writeTo(path, document.dump() + "\n")) return path;
    *error = "cannot write " + file + " in the current folder or " + path;
    return "";
}

bool loadReplay(const std::string& path, SavedRequest* saved, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (text.str().size() > kMaxReplayBytes) {
        *error = path + " is larger than any saved request";
        return false;
    }
    Json document;
    if (!parseStrictJson(text.str(), &document, error)) {
        *error = path + ": " + *error;
        return false;
    }
    const bool shaped = document.is_object() && document.value("zqfactoryCheckReplay", 0) == 1 &&
                        document.contains("code") && document["code"].is_number_unsigned() &&
                        document.contains("arguments") && document.contains("token") &&
                        document["token"].is_string();
    if (!shaped) {
        *error = path + " is not a request saved by zqfactory check --fuzz";
        return false;
    }
    saved->request.code = document["code"].get<transaction_code_t>();
    saved->request.token =
        document["token"].get<std::string>() == "wrong" ? Token::kWrong : Token::kValid;
    saved->seed = document.value("seed", uint64_t{0});
    saved->index = document.value("index", uint64_t{0});
    return ValueText<std::vector<uint8_t>>::fromJson(
        document["arguments"], &saved->request.arguments, path + ": arguments", error);
}

}  // namespace zqfactory
