#include "filestore/db/files_table.h"
#include "filestore/db/multicast_table.h"
#include "filestore/exchange/input_checks.h"
#include "filestore/state/file_store.h"
#include "filestore/state/parent.h"
#include "kel/text.h"
#include "kelcore/error_codes.h"
#include "kelcore/file_values.h"

using namespace filestore;

// The actions that show which devices listen for multicast transfers, and the one that ends a reception on
// this device.

namespace {

/// The host alone of "http://user:password@host:port": credentials are not shown.
KelString HostOf(const KelString& deviceUrl) {
    const KelString address = StringTokeniser(deviceUrl, '@').GetToken(1);
    return StringTokeniser(address, ':').GetToken(0);
}

}  // namespace

unsigned int FileStore::ActionHandler_FileStoreGetMulticastStatus(KelContainer* arguments) {
    arguments->Clear();
    std::uint32_t index = 0;
    for (const MulticastGroupCount& count : CountMulticastDevices()) {
        KelContainer group;
        group.SetString("MulticastAddress", count.address);
        group.SetString("Status", count.status);
        group.SetInt32("CountStatus", count.devices);
        arguments->SetContainer("Values", std::move(group), index++);
    }
    return kKelOk;
}

unsigned int FileStore::ActionHandler_FileStoreGetMulticastDetails(KelContainer* arguments) {
    arguments->Clear();
    std::uint32_t index = 0;
    for (const MulticastDevice& row : SelectMulticastDevices()) {
        KelContainer device;
        device.SetString("MulticastAddress", row.address);
        device.SetString("DeviceUrl", HostOf(row.deviceUrl));
        device.SetString("Status", row.status);
        arguments->SetContainer("Values", std::move(device), index++);
    }
    return kKelOk;
}

/// For the sender of a transfer that this device has not received completely, and for the HTTP module when a
/// group has fallen silent: the files that this device awaits under the URL are requested again.
unsigned int FileStore::ActionHandler_FileStoreResetMulticastStatus(KelContainer* arguments) {
    const KelString url = arguments->GetString(kValueFileUrl);
    if (!IsUrlPath(url)) {
        debugFileStore.Warning("Refusing to end a multicast reception of the unusable URL '%S'\n", url);
        return kKelErrorBadInput;
    }
    ResetMulticastReception(url);
    WakeWorker(Worker::Push);  // which makes the request
    return kKelOk;
}
