/*
 * Builds the small HTML document for a failed load, escaping the address and error text so that
 * they show as text and not as markup.
 */
#include "LoadErrorPage.h"

#include <locale>
#include <sstream>

// Each input byte is looked at once, so references already written are not escaped again: 1<2
// becomes 1&lt;2. UTF-8 sequences pass unchanged.
std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string BuildLoadErrorPage(std::string_view failedUrl, std::string_view errorText,
                               int errorCode) {
  std::ostringstream page;
  page.imbue(std::locale::classic());  // no digit grouping, whatever the locale
  page << "<html><body bgcolor=\"white\"><h2>Failed to load URL " << EscapeHtml(failedUrl)
       << " with error " << EscapeHtml(errorText) << " (" << errorCode << ").</h2></body></html>";
  return page.str();
}
