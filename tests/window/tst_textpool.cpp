/*
 * Tests TextPool, which gives each distinct string a number in the order it is first interned,
 * returns -1 from find for a string it has not seen, and reads a text back by its number through
 * both text() and c_str(). clear() forgets every text, so numbering starts again at 0.
 */
#include "window/textpool.h"

#include <QTest>

#include <string>

class tst_TextPool : public QObject
{
    Q_OBJECT

private slots:
    void numbersTextsInTheOrderFirstSeen();
    void clearForgetsEveryText();
};

// Far more texts than the pool starts with room for, some sharing long
// prefixes, one empty: each keeps its number, is found by it and read back.
void tst_TextPool::numbersTextsInTheOrderFirstSeen()
{
    constexpr int count = 20000;
    // Text 0 is the empty string. Every other text shares the long prefix 2001:db8:0:0:0:0: and
    // ends in n / 256 and n % 256, so 300 gives ...:1:44 and each n yields a distinct text.
    const auto textOf = [](int n) {
        return n == 0 ? std::string() : "2001:db8:0:0:0:0:" + std::to_string(n / 256) + ":" + std::to_string(n % 256);
    };
    TextPool pool;
    for (int n = 0; n < count; ++n) {
        QCOMPARE(pool.find(textOf(n)), -1);
        QCOMPARE(pool.intern(textOf(n)), n);
    }
    QCOMPARE(pool.size(), count);
    for (int n = 0; n < count; ++n) {
        const std::string text = textOf(n);
        QCOMPARE(pool.intern(text), n);
        QCOMPARE(pool.find(text), n);
        QCOMPARE(std::string(pool.text(n)), text);
        QCOMPARE(std::string(pool.c_str(n)), text);
    }
    // No n makes this text, because n % 256 stays below 256. Looking it up must not add it, so the
    // size is unchanged.
    QCOMPARE(pool.find("2001:db8:0:0:0:0:0:256"), -1);
    QCOMPARE(pool.size(), count);
}

void tst_TextPool::clearForgetsEveryText()
{
    TextPool pool;
    for (const char *text : {"TCP", "10.0.0.1", "10.0.0.2"})
        pool.intern(text);
    pool.clear();
    QCOMPARE(pool.size(), 0);
    QCOMPARE(pool.find("TCP"), -1);
    QCOMPARE(pool.intern("10.0.0.2"), 0);
    QCOMPARE(pool.find("10.0.0.2"), 0);
}

// The pool needs no Qt application object, so the appless main is enough.
QTEST_APPLESS_MAIN(tst_TextPool)
#include "tst_textpool.moc"
