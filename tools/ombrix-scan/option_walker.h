/*
 * Walks a subcommand's arguments once from left to right and throws UsageError on bad input. The
 * caller loops on next for a name, and must call value before the following next if that option
 * takes one, since only the caller knows which do.
 */
#pragma once
// Reading a subcommand's "--name value" pairs and "--flag"s; each option may appear once.

#include <charconv>
#include <string>
#include <vector>

#include "command_line.h"

namespace ombrix::scan_tool {

// The whole text has to be used up: "12x" stops early and is refused, as are a leading space or
// plus sign and a number too large for the type.
template <class Number>
Number number(const std::string& text, const std::string& what) {
    Number value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) {
        throw UsageError(what + " must be a whole number in range, not \"" + text + "\"");
    }
    return value;
}

class Options {
  public:
    Options(const std::vector<std::string>& args, std::size_t first) : args_(args), at_(first) {}

    bool next(std::string& name) {
        if (at_ >= args_.size()) return false;
        name = args_[at_++];
        if (name.rfind("--", 0) != 0) throw UsageError("unexpected argument \"" + name + "\"");
        for (const std::string& seen : seen_) {
            if (seen == name) throw UsageError(name + " is given twice");
        }
        seen_.push_back(name);
        return true;
    }

    const std::string& value(const std::string& name) {
        if (at_ >= args_.size()) throw UsageError(name + " needs a value");
        return args_[at_++];
    }

  private:
    // A reference, so the argument vector must outlive this object.
    const std::vector<std::string>& args_;
    std::size_t at_;
    std::vector<std::string> seen_;
};

}  // namespace ombrix::scan_tool
