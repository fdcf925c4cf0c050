#include "worker/captureservices.h"

#include "engine/netmon.h"
#include "worker/helpercapture.h"

CaptureServices CaptureServices::system()
{
    return {[] { return std::make_unique<Netmon>(std::string()); }, ReverseLookupSettings(), {},
            HelperCapture::installedPath()};
}
