#pragma once

// What a running converter prints and writes: both pipes drained as data
// arrives, the end of its error output and the line in it that says why it
// failed, damage it reports while still exiting with 0, and whether it has
// stopped working.

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <chrono>

namespace converter_process
{
class Process;
}

class ConverterWatch
{
public:
    // Watches `process`, which is given `input` and writes `temp_path`, from
    // before it starts; it counts as stopped after `idle_limit` without a sign
    // of life.
    ConverterWatch(converter_process::Process *process, const QString &input,
                   const QString &temp_path, std::chrono::milliseconds idle_limit);
    ConverterWatch(const ConverterWatch &) = delete;
    ConverterWatch &operator=(const ConverterWatch &) = delete;

    // The converter runs from now.
    void started();
    // Whether it has neither printed nor written anything for the whole limit.
    bool stalled();
    // How long it has neither printed nor written anything, as stalled() last
    // looked.
    qint64 quiet_ms() const { return idle.elapsed(); }

    // The last line of its error output that says why it failed; none where
    // every line is of what FFmpeg prints of every run (its banner, inputs and
    // outputs, mapping, progress, summary).
    QString cause() const;
    // Whether it printed FFmpeg's summary, which follows a complete output.
    bool finished_writing() const { return summary; }
    // The whole line in which it said that it decoded damaged input, if it did.
    const QString &decode_error() const { return damage; }

private:
    void read_error_output(const QByteArray &data);

    const QString temp_path;
    const QByteArray logged_input; // the input's name as the converter prints it
    const qint64 limit_ms;
    const qint64 look_ms; // how often the size of its output is looked at
    QByteArray error_tail;
    QString damage;
    bool summary = false;
    QElapsedTimer idle;
    QElapsedTimer since_look;
    qint64 written = 0;
};
