/*
 * Replaces placeholders in one pass from left to right. Inserted values are not scanned again, so
 * a "%" or "$(" inside a value stays as it is.
 */
#include "placeholders.h"

namespace setup {

PlaceholderValues PlaceholderValues::from(const Header& h, const std::string& installFolder) {
  // Filled by position: the order must match the members of PlaceholderValues, and as all are
  // strings the compiler won't notice a swap.
  return {h.program(), h.vendor(), h.vendorFolder(), h.programFolder(), h.version(), installFolder};
}

int expandPlaceholders(const std::string& in, std::string& out, const PlaceholderValues& values,
                       Environment& env, std::string* missing) {
  out.clear();
  auto append = [&](const std::string& text) {
    // The loop runs while out is shorter than kMaxPath and appends once per pass, so this
    // subtraction can't wrap.
    out.append(text, 0, kMaxPath - out.size());
  };
  size_t i = 0;
  while (i < in.size() && out.size() < kMaxPath) {
    if (in[i] == '$' && i + 1 < in.size() && in[i + 1] == '(') {
      const size_t close = in.find(')', i + 2);
      if (close != std::string::npos && close - (i + 2) <= kMaxPath) {
        const std::string name = in.substr(i + 2, close - i - 2);
        if (name == "PROGRAM") append(values.program);
        else if (name == "VENDOR") append(values.vendor);
        else if (name == "VENDORPATH") append(values.vendorFolder);
        else if (name == "PROGRAMPATH") append(values.programFolder);
        else if (name == "VERSION") append(values.version);
        else if (name == "INSTALLPATH") append(values.installFolder);
        else if (name == "SYSTEMPATH") append(env.systemFolder());
        else if (name == "UNINSTALLER") append(kUninstallerName);
        // Reached for unknown names too, which therefore vanish: "a$(NOSUCH)b" gives "ab".
        i = close + 1;
        continue;
      }
    } else if (in[i] == '%') {
      const size_t close = in.find('%', i + 1);
      if (close != std::string::npos) {
        const std::string name = in.substr(i + 1, close - i - 1);
        const auto value = env.variable(name);
        if (!value) {
          if (missing) *missing = name;
          // out keeps the text expanded up to this point.
          return -1;
        }
        append(*value);
        i = close + 1;
        continue;
      }
    }
    // Plain characters, and a "$" or "%" that opens no complete placeholder.
    out.push_back(in[i]);
    ++i;
  }
  return static_cast<int>(out.size());
}

}  // namespace setup
