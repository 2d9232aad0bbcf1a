#pragma once

#include <string>
#include <vector>

// Checks the numbers a text quotes from the measurements: every "<!--#KEY-->" in the
// text must follow a number that equals the measurement KEY of the CSV files (key,name,value),
// rounded to the decimals the text writes. Prints each mismatch; returns the exit status.
int checkQuotedNumbers (const std::string& textPath, const std::vector<std::string>& measurementPaths);
