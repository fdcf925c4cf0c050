/*
 * Draws a status bar's message wrapped over as many lines as the bar's width needs, in place of
 * the bar's own one-line drawing. The bar's messageChanged signal sets the tooltip and the bar's
 * minimum height. An event filter on the bar recomputes that height on resizes and font changes
 * and paints the panel and the wrapped lines. While the bar holds no message, the filter passes
 * every event on and the bar draws itself. The bar's context menu copies the message.
 */
#include "window/wrappedstatusmessage.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QStatusBar>
#include <QStyleOption>
#include <QTextLayout>
#include <QtMath>

namespace {

// As QStatusBar leaves beside a message of one line.
constexpr int horizontalMargin = 4;
// Added above and below the laid-out lines by heightNeeded, and taken off the bar's rect by
// textArea.
constexpr int verticalMargin = 2;

} // namespace

WrappedStatusMessage::WrappedStatusMessage(QStatusBar *bar) : QObject(bar), bar(bar)
{
    bar->installEventFilter(this);
    // Without the custom policy, customContextMenuRequested never fires and showMenu is never
    // reached.
    bar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(bar, &QStatusBar::messageChanged, this, &WrappedStatusMessage::showMessage);
    connect(bar, &QWidget::customContextMenuRequested, this, &WrappedStatusMessage::showMenu);
}

void WrappedStatusMessage::showMessage(const QString &text)
{
    bar->setToolTip(text);
    // A minimum height of 0 for an empty message lets the layout shrink the bar back.
    bar->setMinimumHeight(text.isEmpty() ? 0 : heightNeeded());
    bar->update();
}

void WrappedStatusMessage::showMenu(const QPoint &position)
{
    const QString text = bar->currentMessage();
    if (text.isEmpty())
        return;
    QMenu menu;
    // The text is captured by value, so the action copies the message shown when the menu opened,
    // even if the bar's message changes while the menu is up.
    menu.addAction(tr("&Copy Message"), [text] { QApplication::clipboard()->setText(text); });
    menu.exec(bar->mapToGlobal(position));
}

bool WrappedStatusMessage::eventFilter(QObject *, QEvent *event)
{
    if (bar->currentMessage().isEmpty())
        return false;
    // A new width changes how many lines the text wraps to, and a new font changes each line's
    // height.
    if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)
        bar->setMinimumHeight(heightNeeded());
    if (event->type() != QEvent::Paint)
        return false;
    paint();
    // Returning true keeps QStatusBar from drawing its own one-line message over the wrapped one.
    return true;
}

QRect WrappedStatusMessage::textArea() const
{
    return bar->rect().adjusted(horizontalMargin, verticalMargin, -horizontalMargin, -verticalMargin);
}

void WrappedStatusMessage::layOut(QTextLayout &layout) const
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    // The width is kept at 1 or more. A bar 6 pixels wide leaves -2 after the margins, which
    // becomes 1.
    const qreal width = qMax(1, textArea().width());
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
}

int WrappedStatusMessage::heightNeeded() const
{
    QTextLayout layout(bar->currentMessage(), bar->font());
    layOut(layout);
    // For three lines of 15 pixels each, the result is 45 + 2 * 2 = 49.
    return qCeil(layout.boundingRect().height()) + 2 * verticalMargin;
}

// The panel as QStatusBar paints it, so that a style sheet's colours apply,
// then the message over as many lines as it takes.
void WrappedStatusMessage::paint()
{
    QPainter painter(bar);
    QStyleOption panel;
    panel.initFrom(bar);
    bar->style()->drawPrimitive(QStyle::PE_PanelStatusBar, &panel, &painter, bar);
    QTextLayout layout(bar->currentMessage(), bar->font());
    layOut(layout);
    const QRect area = textArea();
    // Centred when the bar is taller than the text. The qMax keeps the first line at the area's
    // top when the text is taller than the area.
    const qreal top = area.top() + qMax<qreal>(0, (area.height() - layout.boundingRect().height()) / 2);
    painter.setPen(bar->palette().color(QPalette::WindowText));
    layout.draw(&painter, QPointF(area.left(), top));
}
