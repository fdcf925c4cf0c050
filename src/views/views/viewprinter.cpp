/*
 * Writes the Flows or Hosts table as tab-separated lines to a FILE. printTable asks header for
 * each column name, then asks cellAt for each row and column and turns the cell into text with
 * cellText. It writes the text to the stream in batches and flushes at the end. printFlows and
 * printHosts supply each table's row lookup and stop the column count at Rate.
 */
#include "views/viewprinter.h"

#include "views/viewcells.h"

#include <string>

namespace {

// Lines are written out this many at a time, so that a table of a million
// rows is never held as text whole.
constexpr size_t linesPerWrite = 4096;

template <typename Header, typename CellAt>
void printTable(FILE* out, int columns, Header header, size_t rows, CellAt cellAt, const AddressTable& addresses,
                const AddressLabels& labels)
{
    std::string text;
    for (int column = 0; column < columns; ++column) {
        if (column > 0)
            text += '\t';
        text += header(column);
    }
    text += '\n';
    for (size_t row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            if (column > 0)
                text += '\t';
            text += cellText(cellAt(row, column), addresses, labels);
        }
        text += '\n';
        // Writes the buffer after every linesPerWrite rows. For example, after row 4095, (4095 +
        // 1) % 4096 is 0, so the first 4096 lines go out at once.
        if ((row + 1) % linesPerWrite == 0) {
            std::fwrite(text.data(), 1, text.size(), out);
            text.clear();
        }
    }
    // Writes whatever is left; with no rows, this is the header line alone.
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

} // namespace

void printFlows(const ViewTables& tables, const AddressLabels& labels, FILE* out)
{
    const FlowTable& flows = tables.flows();
    const auto cellAt = [&](size_t row, int column) { return flowCell(flows.row(row), tables.addresses(), column, 0); };
    // Passing Rate as the count prints columns Protocol through LastSeen, so Rate and Program are
    // never asked for and nowSecond 0 is never used.
    printTable(out, FlowColumn::Rate, flowHeader, flows.rowCount(), cellAt, tables.addresses(), labels);
}

void printHosts(const ViewTables& tables, const AddressLabels& labels, FILE* out)
{
    const HostTable& hosts = tables.hosts();
    const auto cellAt = [&](size_t row, int column) { return hostCell(hosts.row(row), column, 0); };
    printTable(out, HostColumn::Rate, hostHeader, hosts.rowCount(), cellAt, tables.addresses(), labels);
}
