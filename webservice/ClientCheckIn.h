// The check-in answer: deciphers a client's request text, compares its domain
// and database server with the host's and the site's, and enciphers the
// answer "ZCS:STATUS=..;STATUS_DESC=..;DATE=..;MID=..;VERSION=..".
//
// With EventLogView set, every call first writes the diagnostic list as one
// information entry under "ClientWebService". Any failure (a missing DC or
// DBSRV item where it is read, an unreadable address, a refused server name)
// is written there as one error entry and gives the empty result; nothing
// ever raises.
//
// Thread-safety: may run on any number of threads at once; it only reads the
// site values and builds its cipher state per call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/DateTime.h"

namespace zenta {

constexpr std::string_view CheckInStatusOk = "1000";
constexpr std::string_view CheckInStatusRefused = "1001";
constexpr std::string_view CheckInOkText = "İşlem başarılı";
constexpr std::string_view CheckInDomainMismatchText = "Sistem domain bilgisi eşleştirilemedi";
constexpr std::string_view CheckInServerMismatchText =
    "Zenta Kullanıcı Servisi ile aynı veritabanı sunucusuna bağlanılmalıdır.";
constexpr std::string_view CheckInNotInstalledText =
    "Zenta Kullanıcı Servisi düzgün kurulmamış, Lütfen servisin kurulu olduğu makinedeki Windows "
    "Olay Günlüğünü kontrol ediniz";

// The enciphered answer to the enciphered request Data; nullopt for the empty
// result.
std::optional<std::string> AnswerCheckIn(std::string_view Data);

// The answer's DATE: the later of Now and ServiceStartTime as "yyyyMMddHHmmss".
std::string CheckInDateText(TDateTime Now, TDateTime StartTime);

}  // namespace zenta
