#include "filestore/db/file_status.h"
#include "filestore/db/schema.h"
#include "filestore/module/file_store.h"
#include "kel/format.h"
#include "kel/text.h"
#include "kelcore/error_codes.h"

using namespace filestore;

namespace {

/// The host alone of "http://user:password@host:port".
KelString HostOf(const KelString& deviceUrl) {
    const KelString address = StringTokeniser(deviceUrl, '@').GetToken(1);
    return StringTokeniser(address, ':').GetToken(0);
}

}  // namespace

unsigned int FileStore::ActionHandler_FileStoreGetMulticastStatus(KelContainer* arguments) {
    arguments->Clear();
    const auto result = pDbConnectionDownstream->Query(
        KelFormat("SELECT MulticastAddress, Status, COUNT (Status) FROM %s GROUP BY MulticastAddress, Status "
                  "ORDER BY MulticastAddress",
                  kTableMulticastListenAddress));
    for (std::size_t row = 0; result && row < result->GetRowCount(); ++row) {
        KelContainer group;
        group.SetString("MulticastAddress", result->GetString(row, std::size_t{0}));
        group.SetString("Status", result->GetString(row, std::size_t{1}));
        group.SetInt32("CountStatus", static_cast<std::int32_t>(result->GetInt64(row, std::size_t{2})));
        arguments->SetContainer("Values", std::move(group), static_cast<std::uint32_t>(row));
    }
    return kKelOk;
}

unsigned int FileStore::ActionHandler_FileStoreGetMulticastDetails(KelContainer* arguments) {
    arguments->Clear();
    const auto result = pDbConnectionDownstream->Query(
        KelFormat("SELECT MulticastAddress, DeviceUrl, Status FROM %s ORDER BY MulticastAddress, Status",
                  kTableMulticastListenAddress));
    for (std::size_t row = 0; result && row < result->GetRowCount(); ++row) {
        KelContainer device;
        device.SetString("MulticastAddress", result->GetString(row, kMulticastAddress));
        device.SetString("DeviceUrl", HostOf(result->GetString(row, "DeviceUrl")));
        device.SetString("Status", result->GetString(row, "Status"));
        arguments->SetContainer("Values", std::move(device), static_cast<std::uint32_t>(row));
    }
    return kKelOk;
}

unsigned int FileStore::ActionHandler_FileStoreResetMulticastStatus(KelContainer* arguments) {
    const KelString url = arguments->GetString("FileURL");
    KelLock lock(mutexDownstream);
    pDbConnectionDownstream->Query(
        KelFormat("UPDATE %s SET %s = 0, %s = '%s', %s = 0, %s = 0 WHERE %s = '%Q' AND %s = '%s'",
                  kTableFiles, kFileSize, kFileStatus, kStatusToBeRequested, kLastStatusChangeTime,
                  kAcknowledged, kFileUrl, url, kFileStatus, kStatusMulticastListening));
    return kKelOk;
}
