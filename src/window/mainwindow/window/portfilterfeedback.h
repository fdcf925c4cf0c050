#pragma once

#include <QString>

class QLabel;
class QLineEdit;

// Says what is wrong with the port filter where the user looks: in red under
// the field, whose group grows to hold the words, in the field's tooltip and
// by a red frame around the field. The field is made wide enough to show an
// ICMP message name of middling length whole.
class PortFilterFeedback
{
public:
    // The field and the label stand in one group box, placed by hand.
    PortFilterFeedback(QLineEdit *field, QLabel *explanation);

    // wrongPart is the first part that is neither a port, a range nor an ICMP
    // message name; empty when there is none.
    void show(const QString &wrongPart);

private:
    void sizeField();
    void placeExplanation();

    QLineEdit *field;
    QLabel *explanation;
    QString help;
    int groupMinimumHeight;
};
