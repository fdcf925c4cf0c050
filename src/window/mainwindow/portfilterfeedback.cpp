#include "window/portfilterfeedback.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

const QString fieldErrorStyle = QStringLiteral("QLineEdit { border: 1px solid red; }");
const QString explanationStyle = QStringLiteral("QLabel { color: red; }");
// The longest names would leave the table too little room beside the group.
const QString middlingMessageName = QStringLiteral("Echo Request");
// QLineEdit's own room on each side of its text.
constexpr int lineEditTextMargin = 2;
constexpr int explanationGap = 4;

} // namespace

PortFilterFeedback::PortFilterFeedback(QLineEdit *field, QLabel *explanation)
    : field(field), explanation(explanation), help(field->toolTip()),
      groupMinimumHeight(field->parentWidget()->minimumHeight())
{
    explanation->setWordWrap(true);
    explanation->setStyleSheet(explanationStyle);
    sizeField();
    show(QString());
}

void PortFilterFeedback::show(const QString &wrongPart)
{
    const QString problem = wrongPart.isEmpty()
        ? QString()
        : QCoreApplication::translate("PortFilterFeedback",
                                      "\"%1\" is not a port, a range of ports or an ICMP message name")
              .arg(wrongPart);
    field->setStyleSheet(problem.isEmpty() ? QString() : fieldErrorStyle);
    field->setToolTip(problem.isEmpty() ? help : problem + QLatin1Char('\n') + help);
    field->setAccessibleDescription(problem);
    explanation->setText(problem);
    explanation->setVisible(!problem.isEmpty());
    placeExplanation();
}

// The group keeps the field's left margin on its right, so that the group
// and the column it stands in grow with the field.
void PortFilterFeedback::sizeField()
{
    QStyleOptionFrame option;
    option.initFrom(field);
    option.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
    const QMargins margins = field->textMargins();
    const int cursor = field->style()->pixelMetric(QStyle::PM_TextCursorWidth, &option, field);
    const int text = field->fontMetrics().horizontalAdvance(middlingMessageName) + margins.left() + margins.right()
        + 2 * lineEditTextMargin + cursor;
    const int width =
        field->style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(text, field->height()), field).width();
    field->resize(qMax(field->width(), width), field->height());
    QWidget *group = field->parentWidget();
    group->setMinimumWidth(qMax(group->minimumWidth(), 2 * field->x() + field->width()));
}

// Under the field, as wide as it; the group grows to hold it and shrinks back.
void PortFilterFeedback::placeExplanation()
{
    const QRect below(field->x(), field->geometry().bottom() + 1 + explanationGap, field->width(), 0);
    const int height = explanation->text().isEmpty() ? 0 : explanation->heightForWidth(below.width());
    explanation->setGeometry(below.adjusted(0, 0, 0, height));
    const int bottomMargin = groupMinimumHeight - field->geometry().bottom() - 1;
    QWidget *group = field->parentWidget();
    group->setMinimumHeight(height > 0 ? qMax(groupMinimumHeight, explanation->geometry().bottom() + 1 + bottomMargin)
                                       : groupMinimumHeight);
}
