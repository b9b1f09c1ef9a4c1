/*
 * Builds the page script once from a template and the call table. Each row becomes one page
 * method, and the secret field names form a map; the two are put into the template's two
 * placeholders. The version placeholder is left in place, for injected_script to fill on each
 * call. Both steps go through replaced, which copies the text and substitutes every match.
 */
#include "function_call/local_api_script.h"

#include "function_call/function_call.h"

// The page script as written, with the places where the call table goes.
extern const std::string_view LOCAL_API_SCRIPT_TEMPLATE;

namespace {

// page_methods writes this exact text into the version methods, and injected_script later replaces
// it. Both depend on this one spelling.
constexpr std::string_view VERSION_PLACEHOLDER = "VERION_TO_REPLACE_HERE";

// Every occurrence of `placeholder` in text replaced by `with`.
std::string replaced(std::string_view text, std::string_view placeholder, std::string_view with) {
  std::string out;
  size_t pos = 0;
  // The search resumes after each match in the source text, so a replacement that itself holds the
  // placeholder is not replaced again. Example: "aXbX" with X as "yy" gives "ayybyy".
  for (size_t at; (at = text.find(placeholder, pos)) != std::string_view::npos; pos = at + placeholder.size()) {
    out.append(text.substr(pos, at - pos));
    out.append(with);
  }
  out.append(text.substr(pos));
  return out;
}

std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// One method of window.norvanelocalapi per row, in table order.
std::string page_methods() {
  std::string out;
  for (const CallRow& row : CALLS) {
    if (!out.empty()) out += ",\n";
    std::string parameters, args;
    for (const CallField& field : row.field_list()) {
      if (!parameters.empty()) parameters += ", ";
      // For a PostsWithRest row the last field becomes a rest parameter. Fields a and b give
      // `function (a, ...b)`, which dispatches `{ a: a, b: b }`.
      const bool rest = row.page == PageMethod::PostsWithRest && &field == &row.field_list().back();
      parameters += (rest ? "..." : "") + std::string(field.name);
      args += (args.empty() ? " " : ", ") + std::string(field.name) + ": " + std::string(field.name);
    }
    out += "    " + std::string(row.method) + ": function (" + parameters + ") {\n";
    // Such a row returns the version placeholder and dispatches no event.
    if (row.page == PageMethod::AnswersVersion)
      out += "      return " + quoted(VERSION_PLACEHOLDER) + ";\n";
    else
      out += "      return dispatchEvent({ function: " + quoted(row.wire) + ", args: {" + args +
             (args.empty() ? "" : " ") + "} });\n";
    out += "    }";
  }
  return out + "\n";
}

// {"wire name": ["field", ...], ...} for the calls that have secret fields.
std::string secret_fields() {
  std::string out;
  for (const CallRow& row : CALLS) {
    std::string names;
    for (const CallField& field : row.field_list())
      if (field.secret) names += (names.empty() ? "" : ", ") + quoted(field.name);
    if (names.empty()) continue;
    // Rows without secret fields are left out. One row with wire name w and secret field value
    // gives `{ "w": ["value"] }`; a table without secrets gives `{  }`.
    out += (out.empty() ? "" : ", ") + quoted(row.wire) + ": [" + names + "]";
  }
  return "{ " + out + " }";
}

std::string assembled() {
  return replaced(replaced(LOCAL_API_SCRIPT_TEMPLATE, "PAGE_METHODS_FROM_CALL_TABLE", page_methods()),
                  "SECRET_FIELDS_FROM_CALL_TABLE", secret_fields());
}

}  // namespace

// Assembled once, during static initialization.
const std::string LOCAL_API_SCRIPT = assembled();

std::string injected_script(std::string_view version_string) {
  return replaced(LOCAL_API_SCRIPT, VERSION_PLACEHOLDER, version_string);
}
