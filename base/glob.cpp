#include "base/glob.h"

#include <cctype>
#include <cstddef>
#include <optional>

namespace k4 {

namespace {

bool InClass(std::string_view name, unsigned char c) {
    struct Class {
        std::string_view name;
        int (*test)(int);
    };
    static constexpr Class classes[] = {
        {"alnum", isalnum}, {"alpha", isalpha}, {"blank", isblank}, {"cntrl", iscntrl},
        {"digit", isdigit}, {"graph", isgraph}, {"lower", islower}, {"print", isprint},
        {"punct", ispunct}, {"space", isspace}, {"upper", isupper}, {"xdigit", isxdigit},
    };
    for (const Class& k : classes)
        if (k.name == name)
            return k.test(c) != 0;
    return false;
}

// The set that starts at pattern[at] == '[': whether c is in it, and where the pattern goes on
// after it; nothing when the set has no closing ']' (the '[' is then an ordinary character).
std::optional<std::pair<bool, size_t>> MatchSet(std::string_view p, size_t at, unsigned char c) {
    size_t i = at + 1;
    const bool negated = i < p.size() && (p[i] == '!' || p[i] == '^');
    if (negated)
        ++i;
    bool found = false;
    bool first = true;
    while (i < p.size() && (p[i] != ']' || first)) {
        first = false;
        if (p.compare(i, 2, "[:") == 0) {
            const size_t end = p.find(":]", i + 2);
            if (end != std::string_view::npos) {
                found |= InClass(p.substr(i + 2, end - i - 2), c);
                i = end + 2;
                continue;
            }
        }
        unsigned char low = static_cast<unsigned char>(p[i]);
        if (low == '\\' && i + 1 < p.size())
            low = static_cast<unsigned char>(p[++i]);
        ++i;
        unsigned char high = low;
        if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
            high = static_cast<unsigned char>(p[i + 1]);
            if (high == '\\' && i + 2 < p.size())
                high = static_cast<unsigned char>(p[++i + 1]);
            i += 2;
        }
        found |= low <= c && c <= high;
    }
    if (i >= p.size())
        return std::nullopt;
    return std::pair{found != negated, i + 1};
}

}  // namespace

bool GlobMatch(std::string_view p, std::string_view t) {
    size_t pi = 0, ti = 0;
    // Where the last '*' was, and the text it has taken up to: a mismatch retries from there
    // with one more character for the star.
    std::optional<size_t> starP;
    size_t starT = 0;
    while (ti < t.size()) {
        bool step = false;
        size_t next = pi + 1;
        if (pi < p.size()) {
            const unsigned char c = static_cast<unsigned char>(t[ti]);
            switch (p[pi]) {
                case '*':
                    starP = pi;
                    starT = ti;
                    ++pi;
                    continue;
                case '?':
                    step = true;
                    break;
                case '[':
                    if (auto set = MatchSet(p, pi, c)) {
                        step = set->first;
                        next = set->second;
                    } else {
                        step = c == '[';
                    }
                    break;
                case '\\':  // one that ends the pattern matches nothing
                    step = pi + 1 < p.size() && c == static_cast<unsigned char>(p[pi + 1]);
                    next = pi + 2;
                    break;
                default:
                    step = c == static_cast<unsigned char>(p[pi]);
            }
        }
        if (step) {
            pi = next;
            ++ti;
        } else if (starP) {
            pi = *starP + 1;
            ti = ++starT;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

}  // namespace k4
