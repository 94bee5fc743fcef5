#pragma once
// Pass reports on standard error ("render: pass <name>: ..."): each is formatted whole and
// written with one call, so reports of passes recorded on several threads never mix
// inside a line.

namespace kemlin::render::pass {

// Formats into 1024 characters (cut there), adds a newline and writes the line at once.
void ReportLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kemlin::render::pass
