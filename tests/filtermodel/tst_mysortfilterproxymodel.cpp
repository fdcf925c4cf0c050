#include <QTest>
class tst_MySortFilterProxyModel : public QObject { Q_OBJECT };
QTEST_MAIN(tst_MySortFilterProxyModel)
#include "tst_mysortfilterproxymodel.moc"
