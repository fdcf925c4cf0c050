#include "capture/capturelibrary.h"

#include <dlfcn.h>

namespace {

template <typename EntryPoint>
bool resolve(void *library, const char *name, EntryPoint &entryPoint)
{
    entryPoint = reinterpret_cast<EntryPoint>(dlsym(library, name));
    return entryPoint != nullptr;
}

} // namespace

// The first file that loads is the library, complete or not: a file too old
// is reported rather than passed over for another one.
CaptureLibrary::CaptureLibrary(const std::vector<std::string> &fileNames)
{
    for (const std::string &name : fileNames) {
        handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle)
            break;
    }
    if (!handle)
        return;
    if (resolveRequired()) {
        resolveOptional();
        loadStatus = Status::Loaded;
        return;
    }
    loadStatus = Status::TooOld;
    release();
}

CaptureLibrary::~CaptureLibrary()
{
    release();
}

const std::vector<std::string> &CaptureLibrary::defaultFileNames()
{
    static const std::vector<std::string> names{"libpcap.so.1", "libpcap.so.0.8", "libpcap.so"};
    return names;
}

bool CaptureLibrary::resolveRequired()
{
    return resolve(handle, "pcap_findalldevs", resolved.findalldevs)
        && resolve(handle, "pcap_freealldevs", resolved.freealldevs)
        && resolve(handle, "pcap_open_live", resolved.open_live)
        && resolve(handle, "pcap_next_ex", resolved.next_ex)
        && resolve(handle, "pcap_sendpacket", resolved.sendpacket)
        && resolve(handle, "pcap_close", resolved.close);
}

// Each one missing costs one feature: without pcap_breakloop a blocked read
// ends only by its time-out, without pcap_stats no drops are counted, without
// pcap_setnonblock or pcap_get_selectable_fd a stop ends reading at once,
// without pcap_offline_filter no row's kept frames can be saved.
void CaptureLibrary::resolveOptional()
{
    resolve(handle, "pcap_breakloop", resolved.breakloop);
    resolve(handle, "pcap_stats", resolved.stats);
    resolve(handle, "pcap_geterr", resolved.geterr);
    resolve(handle, "pcap_datalink", resolved.datalink);
    resolve(handle, "pcap_datalink_val_to_name", resolved.datalink_val_to_name);
    resolve(handle, "pcap_compile", resolved.compile);
    resolve(handle, "pcap_setfilter", resolved.setfilter);
    resolve(handle, "pcap_freecode", resolved.freecode);
    resolve(handle, "pcap_open_offline", resolved.open_offline);
    resolve(handle, "pcap_fopen_offline", resolved.fopen_offline);
    resolve(handle, "pcap_setnonblock", resolved.setnonblock);
    resolve(handle, "pcap_get_selectable_fd", resolved.get_selectable_fd);
    resolve(handle, "pcap_offline_filter", resolved.offline_filter);
    resolve(handle, "pcap_create", resolved.create);
    resolve(handle, "pcap_set_snaplen", resolved.set_snaplen);
    resolve(handle, "pcap_set_promisc", resolved.set_promisc);
    resolve(handle, "pcap_set_timeout", resolved.set_timeout);
    resolve(handle, "pcap_set_buffer_size", resolved.set_buffer_size);
    resolve(handle, "pcap_activate", resolved.activate);
    resolve(handle, "pcap_statustostr", resolved.statustostr);
}

void CaptureLibrary::release()
{
    resolved = CaptureEntryPoints();
    if (handle)
        dlclose(handle);
    handle = nullptr;
}
