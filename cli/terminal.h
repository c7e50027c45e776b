#pragma once

// The command's standard output and error: whether one is a terminal, how
// wide it is, and text written to it as the terminal shows it (UTF-8 to a
// pipe or a file, on every platform).

#include <QString>

namespace terminal
{

enum class Stream { out, err };

bool is_terminal(Stream stream);
// How many characters a line of the terminal holds; 0 where it does not say.
int columns(Stream stream);
// Writes `text` whole and at once.
void write(Stream stream, const QString &text);

} // namespace terminal
