#include "filtermodel/sortkeys.h"

#include <QCollator>
#include <QHash>
#include <QString>

#include <algorithm>
#include <numeric>
#include <utility>

// Gives each distinct text of a column a place while the column is read, and
// then every place its rank in the collator's order. A place remembers a row
// that shows its text rather than the text, and each text is put into the
// collator's form once: a column can hold a million addresses.
class SortKeys::Ranking
{
public:
    Ranking(const SortValueSource &source, int column) : source(source), column(column) { }

    int placeOfKeptText(int textKey, int row)
    {
        if (size_t(textKey) >= placeOfKey.size())
            placeOfKey.resize(std::max(size_t(textKey) + 1, placeOfKey.size() * 2), -1);
        int &place = placeOfKey[size_t(textKey)];
        if (place < 0) {
            place = static_cast<int>(places.size());
            places.push_back({row, 0, false});
        }
        return place;
    }
    int placeOfText(const QString &text, int row) { return placeFor(byText, text, {row, 0, false}); }

    int placeOfNumber(qint64 number) { return placeFor(byNumber, number, {0, number, true}); }

    // The rank of every place: equal for texts the collator finds equal. An
    // empty text comes first, as QString::localeAwareCompare puts it. Also
    // the whole number each text reads as, when numbers are wanted.
    std::vector<int> ranks(std::vector<qint64> *numbers) const
    {
        // A default collator, as QString::localeAwareCompare uses, made once.
        const QCollator collator;
        std::vector<QCollatorSortKey> sortKeys;
        sortKeys.reserve(places.size());
        std::vector<bool> empty(places.size());
        if (numbers)
            numbers->resize(places.size());
        for (size_t place = 0; place < places.size(); ++place) {
            const QString text = textOf(places[place]);
            empty[place] = text.isEmpty();
            sortKeys.push_back(collator.sortKey(text));
            if (numbers)
                (*numbers)[place] = text.toLongLong();
        }
        const auto compare = [&](int left, int right) {
            if (empty[size_t(left)] || empty[size_t(right)])
                return int(!empty[size_t(left)]) - int(!empty[size_t(right)]);
            return sortKeys[size_t(left)].compare(sortKeys[size_t(right)]);
        };
        std::vector<int> order(places.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](int left, int right) { return compare(left, right) < 0; });
        std::vector<int> rankOfPlace(places.size());
        int rank = 0;
        for (size_t i = 0; i < order.size(); ++i) {
            if (i > 0 && compare(order[i - 1], order[i]) < 0)
                ++rank;
            rankOfPlace[size_t(order[i])] = rank;
        }
        return rankOfPlace;
    }

private:
    struct Place
    {
        int row;
        qint64 number;
        bool isNumber; // a number's decimal text
    };

    template <typename Key>
    int placeFor(QHash<Key, int> &index, const Key &key, Place place)
    {
        const auto found = index.constFind(key);
        if (found != index.constEnd())
            return *found;
        const int added = static_cast<int>(places.size());
        places.push_back(place);
        index.insert(key, added);
        return added;
    }

    QString textOf(const Place &place) const
    {
        if (place.isNumber)
            return QString::number(place.number);
        SortValueSource::Value value;
        source.sortValue(place.row, column, value);
        return *value.text;
    }

    const SortValueSource &source;
    const int column;
    std::vector<Place> places;
    std::vector<int> placeOfKey; // -1 where no place is given yet
    QHash<QString, int> byText;
    QHash<qint64, int> byNumber;
};

void SortKeys::read(const SortValueSource &values, int column, int rowCount)
{
    source = &values;
    readColumn = column;
    changedRows = false;
    std::vector<qint64>().swap(line);
    changed.assign(size_t(rowCount), false);
    const Kinds kinds = readRows(rowCount, [](int index) { return index; });
    if (ordersAsALine(kinds, rowCount))
        putOnALine(kinds);
}

void SortKeys::putOnALine(const Kinds &kinds)
{
    if (kinds.v6)
        return placeAddresses();
    line.resize(keys.size());
    for (size_t row = 0; row < keys.size(); ++row) {
        const Key &key = keys[row];
        line[row] = key.kind == Kind::Number ? key.number()
            : key.kind == Kind::Text         ? key.rank
                                             : static_cast<qint64>(key.low);
    }
    std::vector<Key>().swap(keys);
}

// 128-bit addresses become their places in a sort of the addresses, which
// reads memory in order where looking keys up by row would not.
void SortKeys::placeAddresses()
{
    std::vector<std::pair<std::pair<quint64, quint64>, int>> sorted(keys.size());
    for (size_t row = 0; row < keys.size(); ++row)
        sorted[row] = {{keys[row].high, keys[row].low}, static_cast<int>(row)};
    std::vector<Key>().swap(keys);
    std::sort(sorted.begin(), sorted.end());
    line.resize(sorted.size());
    qint64 place = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0 && sorted[i - 1].first < sorted[i].first)
            ++place;
        line[size_t(sorted[i].second)] = place;
    }
}

int SortKeys::column() const
{
    return readColumn;
}

void SortKeys::clear()
{
    std::vector<Key>().swap(keys);
    std::vector<qint64>().swap(line);
    std::vector<bool>().swap(changed);
    readColumn = -1;
    changedRows = false;
}

void SortKeys::markChanged(int first, int last)
{
    const int end = std::min(last + 1, static_cast<int>(changed.size()));
    for (int row = std::max(first, 0); row < end; ++row)
        changed[size_t(row)] = true;
    changedRows = changedRows || first < end;
}

bool SortKeys::hasChangedRows() const
{
    return changedRows;
}

bool SortKeys::lessThan(int left, int right) const
{
    if (covers(left) && covers(right)) {
        if (!line.empty())
            return line[size_t(left)] < line[size_t(right)];
        return keyLessThan(keys[size_t(left)], keys[size_t(right)]);
    }
    SortKeys two;
    two.source = source;
    two.readColumn = readColumn;
    two.readRows(2, [left, right](int index) { return index == 0 ? left : right; });
    return keyLessThan(two.keys[0], two.keys[1]);
}

bool SortKeys::covers(int row) const
{
    return row >= 0 && row < static_cast<int>(changed.size()) && !changed[size_t(row)];
}

bool SortKeys::keyLessThan(const Key &left, const Key &right)
{
    if (left.kind == Kind::Number && right.kind == Kind::Number)
        return left.number() < right.number();
    if (left.kind == Kind::Number)
        return left.number() < right.textAsNumber();
    if (right.kind == Kind::Number)
        return left.rank < right.rank;
    if (left.kind == right.kind && left.kind != Kind::Text)
        return std::pair(left.high, left.low) < std::pair(right.high, right.low);
    return left.rank < right.rank;
}

SortKeys::Key SortKeys::keyOf(const SortValueSource::Value &value)
{
    using Family = SortValueSource::AddressValue::Family;
    Key key;
    if (value.isNumber) {
        key.low = static_cast<quint64>(value.number);
    } else if (value.address.family != Family::None) {
        key.kind = value.address.family == Family::V4 ? Kind::V4 : Kind::V6;
        key.high = value.address.high;
        key.low = value.address.low;
    } else {
        key.kind = Kind::Text;
    }
    return key;
}

// Texts are ranked only when some two cells would compare as texts: a text
// and a number, two texts of which one is not an address, or addresses of
// both families.
bool SortKeys::ranksTexts(const Kinds &kinds, int count)
{
    const int others = count - kinds.numbers;
    return (kinds.numbers > 0 && others > 0) || (kinds.texts > 0 && others > 1) || (kinds.v4 && kinds.v6);
}

// Only numbers, only texts, or only addresses of one family.
bool SortKeys::ordersAsALine(const Kinds &kinds, int count)
{
    const int addresses = count - kinds.numbers - kinds.texts;
    const int presentKinds = (kinds.numbers > 0) + (kinds.texts > 0) + (addresses > 0);
    return presentKinds <= 1 && !(kinds.v4 && kinds.v6);
}

// A text the model keeps once is placed by its key once it is known that
// texts are ranked; other texts are placed as they are read, so that they
// are read only once.
template <typename RowAt>
SortKeys::Kinds SortKeys::readRows(int count, RowAt rowAt)
{
    keys.assign(size_t(count), Key());
    Kinds kinds;
    Ranking ranking(*source, readColumn);
    for (int index = 0; index < count; ++index) {
        SortValueSource::Value value;
        value.textWanted = false;
        source->sortValue(rowAt(index), readColumn, value);
        Key &key = keys[size_t(index)];
        key = keyOf(value);
        if (key.kind != Kind::Number) {
            key.keptText = value.textKey >= 0;
            key.rank = key.keptText ? value.textKey : ranking.placeOfText(*value.text, rowAt(index));
        }
        kinds.numbers += key.kind == Kind::Number;
        kinds.texts += key.kind == Kind::Text;
        kinds.v4 = kinds.v4 || key.kind == Kind::V4;
        kinds.v6 = kinds.v6 || key.kind == Kind::V6;
    }
    if (!ranksTexts(kinds, count))
        return kinds;
    const bool rankNumbers = kinds.numbers > 0 && kinds.numbers < count;
    for (int index = 0; index < count; ++index) {
        Key &key = keys[size_t(index)];
        if (key.kind == Kind::Number && rankNumbers)
            key.rank = ranking.placeOfNumber(key.number());
        else if (key.keptText)
            key.rank = ranking.placeOfKeptText(key.rank, rowAt(index));
    }
    std::vector<qint64> numbers;
    const std::vector<int> ranks = ranking.ranks(rankNumbers ? &numbers : nullptr);
    for (Key &key : keys) {
        if (key.kind == Kind::Text && rankNumbers)
            key.high = static_cast<quint64>(numbers[size_t(key.rank)]);
        if (key.kind != Kind::Number || rankNumbers)
            key.rank = ranks[size_t(key.rank)];
    }
    return kinds;
}
