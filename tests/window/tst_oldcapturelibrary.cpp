// The window on a capture library that cannot filter a file's frames: the
// fake one, which has neither pcap_open_offline nor pcap_offline_filter, found
// by the dynamic loader under libpcap's name in the folder CTest puts in
// LD_LIBRARY_PATH.

#include "engine/netmon.h"
#include "window/qtlynxet.h"

#include "filtermodel/packettablefixture.h"
#include "inventory/scriptedadapters.h"
#include "window/nocaptureservices.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <dlfcn.h>

namespace {

const char *const tooOld = "This version of the packet capture library libpcap cannot filter saved frames "
                           "(pcap_offline_filter or pcap_compile is missing)";

} // namespace

class tst_OldCaptureLibrary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rowFramesAreGreyedWithTheReason();

private:
    QTemporaryDir dir;
};

void tst_OldCaptureLibrary::initTestCase()
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("settings"));
    void *library = dlopen("libpcap.so.1", RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(library && dlsym(library, "fakepcap_reset"),
             "libpcap.so.1 is not the fake library: run this test through CTest");
    QVERIFY(!dlsym(library, "pcap_offline_filter"));
    dlclose(library);
}

// The library's lack outranks every other reason, so the menu says it before
// any capture; a save asked for all the same writes nothing and says why.
void tst_OldCaptureLibrary::rowFramesAreGreyedWithTheReason()
{
    qtlynxet window(noCapture());
    window.packetModel().addItemToModel(packet("UDP 10.0.0.1:5353 10.0.0.2:53 80"));
    window.packetModel().publishChanges();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTableView *view = window.form().tableView;
    view->setCurrentIndex(view->model()->index(0, 0));

    const QPoint inside = view->viewport()->rect().center();
    QContextMenuEvent request(QContextMenuEvent::Mouse, inside, view->viewport()->mapToGlobal(inside));
    QApplication::sendEvent(view->viewport(), &request);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QAction *save = menu->findChild<QAction *>(QStringLiteral("saveRowFrames"));
    QVERIFY(save);
    QVERIFY(!save->isEnabled());
    QCOMPARE(save->toolTip(), QString::fromLatin1(tooOld));
    QVERIFY(menu->toolTipsVisible());
    menu->close();

    const QString path = dir.filePath("row.pcap");
    window.saveRowFrames(0, path);
    QCOMPARE(window.form().statusBar->currentMessage(),
             QStringLiteral("Cannot save %1: %2").arg(path, QString::fromLatin1(tooOld)));
    QVERIFY(!QFile::exists(path));
}

QTEST_MAIN(tst_OldCaptureLibrary)
#include "tst_oldcapturelibrary.moc"
