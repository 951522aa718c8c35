// The values of one restart record, read back from the text the reader split.
#include <charconv>
#include <cmath>
#include <string>

#include "core/sph_restart_io.h"
#include "core/sph_text.h"

namespace quorrel {

// A value is taken only when the whole token, one leading plus aside, is a decimal int32_t: "+42"
// gives 42, while "42x" and "3000000000" give false and leave `value` as it was.
bool SphRestartRecord::get(std::size_t k, int32_t& value) const {
    if (k >= tokens_.size() || tokens_[k].quoted) return false;
    std::string_view t = tokens_[k].text;
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    int32_t v = 0;
    const auto result = std::from_chars(t.data(), t.data() + t.size(), v);
    if (result.ec != std::errc() || result.ptr != t.data() + t.size() || t.empty()) return false;
    value = v;
    return true;
}

bool SphRestartRecord::get(std::size_t k, double& value) const {
    if (k >= tokens_.size() || tokens_[k].quoted) return false;
    std::string_view t = tokens_[k].text;
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return false;
    double v = 0.0;
    const auto result = std::from_chars(t.data(), t.data() + t.size(), v);
    // A token that does not parse whole, such as "1.5e400" (out of range), is matched upper-cased
    // against the non-finite names; anything else fails.
    if (result.ec != std::errc() || result.ptr != t.data() + t.size()) {
        // Written by this system: NaN, Infinity, -Infinity (any case).
        const std::string up = sph_upper(t);
        if (up == "NAN") v = std::nan("");
        else if (up == "INFINITY" || up == "INF") v = HUGE_VAL;
        else if (up == "-INFINITY" || up == "-INF") v = -HUGE_VAL;
        else return false;
    }
    value = v;
    return true;
}

bool SphRestartRecord::get(std::size_t k, bool& value) const {
    if (k >= tokens_.size() || tokens_[k].quoted) return false;
    std::string_view t = tokens_[k].text;
    // A leading dot is dropped and only the first letter counts, so ".TRUE." and "T" both read as
    // true.
    if (!t.empty() && t.front() == '.') t.remove_prefix(1);
    if (t.empty()) return false;
    const char c = sph_ascii_upper(t.front());
    if (c != 'T' && c != 'F') return false;
    value = c == 'T';
    return true;
}

// Unlike the others, this takes a quoted token as well as a bare one, copying its text.
bool SphRestartRecord::get(std::size_t k, std::string& value) const {
    if (k >= tokens_.size()) return false;
    value.assign(tokens_[k].text);
    return true;
}

}  // namespace quorrel
