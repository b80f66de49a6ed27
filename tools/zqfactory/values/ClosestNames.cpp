#include "values/ClosestNames.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace zqfactory {
namespace {

std::string lower(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::vector<std::string> closestNames(const std::string& typed,
                                      const std::vector<std::string>& candidates) {
    const std::string wanted = lower(typed);
    // Near enough: a third of the name may be wrong, or the name is a part of a candidate.
    const size_t allowed = std::max<size_t>(2, wanted.size() / 3);
    std::vector<std::pair<size_t, std::string>> near;
    for (const std::string& candidate : candidates) {
        const std::string known = lower(candidate);
        size_t distance = editDistance(wanted, known);
        if (wanted.size() >= 4 && known.find(wanted) != std::string::npos) {
            distance = std::min(distance, allowed);
        }
        if (distance <= allowed) near.emplace_back(distance, candidate);
    }
    std::stable_sort(near.begin(), near.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (size_t i = 0; i < near.size() && i < 3; ++i) names.push_back(near[i].second);
    return names;
}

std::string suggestion(const std::string& typed, const std::vector<std::string>& candidates) {
    const std::vector<std::string> names = closestNames(typed, candidates);
    if (names.empty()) return "";
    std::string out = "; did you mean ";
    for (size_t i = 0; i < names.size(); ++i) {
        out += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    }
    return out + "?";
}

}  // namespace zqfactory
