// The document shown in a frame whose load failed.
#pragma once

#include <string>
#include <string_view>

// & < > and " as character references; everything else byte for byte.
std::string EscapeHtml(std::string_view text);

// <html><body bgcolor="white"><h2>Failed to load URL URL with error TEXT
// (CODE).</h2></body></html>, on one line, URL and TEXT escaped.
std::string BuildLoadErrorPage(std::string_view failedUrl, std::string_view errorText,
                               int errorCode);
