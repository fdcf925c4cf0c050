#pragma once

#include <QObject>

class QStatusBar;
class QTextLayout;

// Shows a status bar's message whole: wrapped over as many lines as it needs
// (at word boundaries where there are any), also in the tooltip, and copied
// from the bar's context menu. A message that names a command to run is of
// no use cut short at the window's edge.
class WrappedStatusMessage : public QObject
{
    Q_OBJECT

public:
    // Belongs to the bar from then on.
    explicit WrappedStatusMessage(QStatusBar *bar);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void showMessage(const QString &text);
    void showMenu(const QPoint &position);

private:
    QRect textArea() const;
    void layOut(QTextLayout &layout) const;
    int heightNeeded() const;
    void paint();

    QStatusBar *bar;
};
