#pragma once
// The live view's page: its HTML, style and script in one text, built into
// the program from cli/web/station.html; nothing is fetched from elsewhere.

#include <string>

namespace cli {

const std::string& StationPage();

}  // namespace cli
