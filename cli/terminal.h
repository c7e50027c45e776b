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
// Writes `text` whole and at once: why it could not, or an empty string. A
// reader that went away (a pipe closed, as `| head` closes it) is no failure:
// it asked for no more.
QString write(Stream stream, const QString &text);
// Gives standard input, output and error, where one is closed, a stand-in on
// which every write fails as on a closed one: otherwise the next file or pipe
// the program opens would take its number, and the progress or the report
// would be written into it. Before anything else opens a file.
void hold_closed_streams();
// Once the batch has ended, nothing is left to stop: Ctrl+C, SIGTERM and
// SIGHUP end the program at once again (those ignored at its start stay
// ignored), so that a report waiting for its reader (a named pipe that no
// program reads, a pipe that is full) does not hold it past them.
void end_at_once_by_signals();

} // namespace terminal
