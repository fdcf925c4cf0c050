/*
 * Drives a helper window running in a child process through a line-based text protocol. Commands
 * go to its stdin; it replies on stdout with row and counters lines, each reply ending in "end",
 * and reports status messages on stderr. shown requests a fresh listing and parses only the newest
 * reply, and waitForRow polls shown until a row matches or the watchdog expires.
 */
#include "drivenwindow.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>

bool DrivenWindow::waitForStatus(const QString &message, bool red)
{
    // For example, message "Saved" with red set waits for: status "Saved" (error), followed by a
    // newline.
    const QByteArray line = "status \"" + message.toUtf8() + '"' + (red ? " (error)" : "") + '\n';
    return process.waitForOutput(line, QProcess::StandardError);
}

DrivenWindow::Shown DrivenWindow::shown()
{
    // The counters line comes before each "end".
    const qsizetype answered = process.output().count("\nend\n");
    // Counting the replies already received makes the wait below hold out for a new one instead of
    // matching an old "end".
    Shown shown;
    if (!process.send("rows\n") || !process.waitForOutput("\nend\n", QProcess::StandardOutput, answered + 1))
        return shown;
    const QList<QByteArray> lines = process.output().split('\n');
    const qsizetype last = lines.lastIndexOf("end");
    // Walks back from the last "end" to the one before it, so only the newest reply is parsed;
    // prepend keeps the rows in their original order.
    for (qsizetype line = last - 1; line >= 0 && lines[line] != "end"; --line) {
        const QStringList cells = QString::fromUtf8(lines[line]).split('\t');
        if (cells.first() == QLatin1String("row"))
            shown.rows.prepend(cells.mid(2).join('\t'));
        else if (cells.first() == QLatin1String("counters"))
            shown.counters = cells.mid(1);
    }
    return shown;
}

bool DrivenWindow::waitForRow(const QString &row)
{
    return waitForRow([&row](const QString &shown) { return shown.startsWith(row); });
}

bool DrivenWindow::waitForRow(const std::function<bool(const QString &row)> &matches)
{
    QDeadlineTimer watchdog(watchdogMs);
    while (!watchdog.hasExpired()) {
        const QStringList rows = shown().rows;
        if (std::any_of(rows.begin(), rows.end(), matches))
            return true;
        // Polls shown every 100 ms until the watchdog expires.
        QThread::msleep(100);
    }
    return false;
}
