/*
 * Gives each verdict its report word; a value outside the four enumerators reads as "fail", never
 * as a pass.
 */
#include "conformance/Verdict.h"

namespace zqfactory {

const char* verdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::kPass:
            return "pass";
        case Verdict::kFail:
            return "fail";
        case Verdict::kWarn:
            return "warn";
        case Verdict::kSkip:
            return "skip";
    }
    return "fail";
}

}  // namespace zqfactory
