/*
 * Matches one whole argument at a time against the shared options and hands back what it asks for.
 * The two option matchers return true as soon as the argument is theirs, even when the name after
 * the equals sign is unknown, so the caller must still look at the choice's error. Output happens
 * in tell() alone, which turns a failed flush into an exit status.
 */
#include "cli/common_options.hpp"

#include "iolayer/arguments.hpp"
#include "iolayer/record_file.hpp"

namespace common_options {

namespace {
constexpr std::string_view kHollerith = "--hollerith";
}  // namespace

Request request_of(std::string_view whole) {
  if (whole == "--help") return Request::kHelp;
  if (whole == "--version") return Request::kVersion;
  return Request::kRun;
}

CodeChoice hollerith_code(std::optional<std::string_view> name) {
  const std::string_view wanted = name.value_or(card_code::kNames[0]);
  CodeChoice choice;
  choice.code = card_code::find(wanted);
  if (choice.code == nullptr) {
    choice.error = "option --hollerith: no such card code: '" + iolayer::visible(wanted) +
                   "' (029, 026f or 026c)";
  }
  return choice;
}

bool hollerith_option(std::string_view whole, CodeChoice* choice) {
  if (whole == kHollerith) {
    *choice = hollerith_code(std::nullopt);
    return true;
  }
  // --hollerith=026f passes on 026f, the text from position 12; --hollerith029 has no equals sign
  // after the name and is left for others to judge.
  if (whole.starts_with(kHollerith) && whole.size() > kHollerith.size() &&
      whole[kHollerith.size()] == '=') {
    *choice = hollerith_code(whole.substr(kHollerith.size() + 1));
    return true;
  }
  return false;
}

std::string write_error(int code) {
  return "write error: " + iolayer::reason(code);
}

int tell(iolayer::Writer& out, std::string_view program, Request request, std::string_view help,
         std::string_view version) {
  if (request == Request::kHelp) {
    out.write(help);
  } else {
    out.write(program);
    out.put(' ');
    out.line(version);
  }
  if (!out.flush()) {
    iolayer::report(out, program, write_error(out.error()));
    return kExitTrouble;
  }
  return kExitSuccess;
}

bool format_option(std::string_view whole, FormatChoice* choice) {
  constexpr std::string_view kOption = "--format=";
  if (whole.substr(0, kOption.size()) != kOption) return false;
  const std::string_view name = whole.substr(kOption.size());
  *choice = FormatChoice{};
  // The choice was just reset, so a later --format replaces an earlier one completely, its error
  // included; a bad name leaves the layout at bin beside the message.
  if (name == "auto") {
    choice->identify = true;
  } else if (const auto layout = card_layout::layout_named(name)) {
    choice->layout = *layout;
  } else {
    choice->error = "option --format: no such layout: '" + iolayer::visible(name) + "' (" +
                    card_layout::names_text("auto") + ")";
  }
  return true;
}

}  // namespace common_options
