// Records merged per second into the conversation, flow and host tables, and
// the memory they hold per row, for the generated capture shapes. Prints
// figures; asserts nothing.
//
//   bench_conversations [frames]      (default 1,000,000 per shape)
//
// The frames are generated and decoded first, into the records the pipeline
// will carry; only merging is timed, in the process's CPU time, since the
// machine may be shared and its wall clock says more about the neighbours.
// Memory is what the table holds once every record is merged (and the most it
// held on the way: vectors and indexes grow by doubling): the heap, counted by
// the replaced operator new and delete, and the huge-page blocks it mapped.

#include "conversations/addresstable.h"
#include "conversations/conversationtable.h"
#include "conversations/flowtable.h"
#include "conversations/hosttable.h"
#include "conversations/hugepages.h"

#include "engine/netmon.h"
#include "framegenerator.h"
#include "heapcount.h"

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Workload
{
    const char* name;
    FrameGenerator::Shape shape;
    uint32_t conversations;
};

const Workload workloads[] = {
    {"flood, 5,000 conversations", FrameGenerator::Shape::Flood, 5000},
    {"flood, 50,000 conversations", FrameGenerator::Shape::Flood, 50000},
    {"SYN scan", FrameGenerator::Shape::SynScan, 0},
    {"rising ports", FrameGenerator::Shape::RisingPorts, 0},
    {"UDP spray", FrameGenerator::Shape::UdpSpray, 0},
};

struct Records
{
    AddressTable addresses;
    std::vector<FrameRecord> records;
};

AddressId intern(AddressTable& addresses, const DecodedPacket& packet, const IpAddressField& field)
{
    if (packet.isIpv6 && !packet.isArp)
        return addresses.intern(AddressFamily::Ipv6, field.ipv6.data());
    return addresses.intern(AddressFamily::Ipv4, reinterpret_cast<const uint8_t*>(&field.address));
}

// The records of the frames the decoder accepts, as the pipeline would make them.
void generate(const Workload& workload, uint64_t frames, Records& out)
{
    FrameGenerator::Settings settings;
    settings.shape = workload.shape;
    if (workload.conversations)
        settings.conversations = workload.conversations;
    settings.ipv6Percent = workload.shape == FrameGenerator::Shape::Flood ? 20 : 0;
    FrameGenerator generator(settings);
    Netmon decoder("", std::vector<std::string>{}, nullptr);
    FrameGenerator::Frame frame;
    DecodedPacket packet;
    out.records.reserve(frames);
    for (uint64_t i = 0; i < frames; ++i) {
        generator.next(frame);
        if (!decoder.decodePacket(frame.bytes, frame.capturedLength, frame.length, packet))
            continue;
        FrameRecord record;
        record.timeUs = int64_t(1700000000) * 1000000 + int64_t(frame.microseconds);
        record.wireLength = packet.length;
        record.source = intern(out.addresses, packet, packet.isArp ? packet.arpSender : packet.source);
        record.destination = intern(out.addresses, packet, packet.isArp ? packet.arpTarget : packet.destination);
        record.protocol = packet.isArp ? uint16_t(protocolArp) : packet.ip.protocol;
        record.sourcePort = packet.ports.source;
        record.destinationPort = packet.ports.destination;
        record.icmpType = uint8_t(packet.icmp.type);
        out.records.push_back(record);
    }
}

struct Measure
{
    double recordsPerSecond = 0;
    size_t rows = 0;
    long long heldBytes = 0;
    long long peakBytes = 0;
};

// Runs merge over every record with a table made by make, timed, and counts
// the heap the table holds afterwards.
double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The heap, and the blocks the tables map outside it.
long long heldBytes()
{
    return heapBytesHeld() + static_cast<long long>(hugepages::bytesMapped());
}

template <typename Make, typename Merge>
Measure measure(const std::vector<FrameRecord>& records, Make make, Merge merge)
{
    const long long before = heldBytes();
    restartHeapPeak();
    hugepages::restartPeak();
    auto table = make();
    const double start = cpuSeconds();
    for (const FrameRecord& record : records)
        merge(*table, record);
    const double elapsed = cpuSeconds() - start;
    Measure result;
    result.recordsPerSecond = double(records.size()) / elapsed;
    result.rows = table->rowCount();
    result.heldBytes = heldBytes() - before;
    // The two peaks may fall at different moments: at most this much.
    result.peakBytes = heapBytesAtPeak() + static_cast<long long>(hugepages::bytesMappedAtPeak()) - before;
    return result;
}

void print(const char* table, const Measure& m)
{
    const double rows = double(std::max<size_t>(m.rows, 1));
    std::printf("  %-20s %8.2f M records/s  %9zu rows  %6.0f bytes/row held, %6.0f at peak  "
                "(%.1f MB held per 100,000 rows, %.1f MB at peak)\n",
                table, m.recordsPerSecond / 1e6, m.rows, double(m.heldBytes) / rows, double(m.peakBytes) / rows,
                double(m.heldBytes) / rows * 1e5 / 1e6, double(m.peakBytes) / rows * 1e5 / 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    const uint64_t frames = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    std::printf("Records merged per CPU second and memory held per row; %llu generated frames per shape\n",
                static_cast<unsigned long long>(frames));
    for (const Workload& workload : workloads) {
        Records input;
        generate(workload, frames, input);
        const std::vector<FrameRecord>& records = input.records;
        std::printf("%s: %zu records, %zu addresses\n", workload.name, records.size(), input.addresses.size());

        print("conversations", measure(records, [&] { return std::make_unique<ConversationTable>(input.addresses); },
                                       [](ConversationTable& t, const FrameRecord& r) { t.add(r); }));
        print("flows", measure(records, [] { return std::make_unique<FlowTable>(); },
                               [](FlowTable& t, const FrameRecord& r) { t.add(r); }));
        std::vector<bool> opensFlow;
        {
            FlowTable flows;
            for (const FrameRecord& record : records)
                opensFlow.push_back(flows.add(record).opened);
        }
        size_t next = 0;
        print("hosts", measure(records, [] { return std::make_unique<HostTable>(); },
                               [&](HostTable& t, const FrameRecord& r) { t.add(r, opensFlow[next++]); }));

        struct AllThree
        {
            explicit AllThree(const AddressTable& addresses) : conversations(addresses) {}
            size_t rowCount() const { return conversations.rowCount() + flows.rowCount() + hosts.rowCount(); }
            ConversationTable conversations;
            FlowTable flows;
            HostTable hosts;
        };
        print("all three", measure(records, [&] { return std::make_unique<AllThree>(input.addresses); },
                                   [](AllThree& t, const FrameRecord& r) {
                                       t.conversations.add(r);
                                       t.hosts.add(r, t.flows.add(r).opened);
                                   }));
    }
    return 0;
}
