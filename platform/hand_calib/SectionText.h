// Small edits of the calibration text the library writes its results into:
// "key = value" lines inside "[section]"s. Pure C++, any thread.
#pragma once

#include <string>

namespace orv::handcalib {

// v with three decimals, as the calibration text writes its numbers.
std::string fixed3(double v);

// The number of "key = number" inside the section "[name]"; false when absent.
bool readInSection(const std::string& text, const std::string& name, const std::string& key, double* value);

// Replaces the number of "key = number" inside the section "[name]"; false when absent.
bool replaceInSection(std::string* text, const std::string& name, const std::string& key, double value);

// Sets "key = value" inside the section "[name]": the key's line is replaced,
// or, when absent, added after the section's last line (a reader may stop at
// the first "[" of a section, so a vector goes after the plain numbers). False
// when the section is absent.
bool setLineInSection(std::string* text, const std::string& name, const std::string& key, const std::string& value);

// setLineInSection with "[x, y, z]".
bool setVectorInSection(std::string* text, const std::string& name, const std::string& key, const double v[3]);

} // namespace orv::handcalib
