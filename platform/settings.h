// Runtime settings of an installation.
//
// The layer has no configuration file. Each setting has a built-in default,
// may be given in the environment when the process starts, and may be changed
// by the application.
//
// The settings in force are those of the default environment
// (platform/environment.h), an immutable value replaced whole.
//
// Threads. The layer reads the settings of an environment it holds, so one
// call works with one consistent set of values: a caller reads them the same
// way, `auto env = defaultEnvironment(); const Settings& s = env->settings();`
// (snapshotSettings gives a copy). An application that changes settings while
// other threads use the layer does so through updateSettings; settings()
// gives the default environment's values in place, unguarded, for set-up on
// one thread before other threads call the layer.
//
//   setting               environment variable          default
//   cfeNamespace          XCRYPTO_CFE_NAMESPACE         http://cfe.dgi.gub.uy
//   serviceNamespace      XCRYPTO_DGI_NAMESPACE         http://dgi.gub.uy
//   intermediateFile      XCRYPTO_INTERMEDIATE_FILE     interfaz/intermedio.xml under the
//                                                       working directory (on Windows
//                                                       c:\interfaz\intermedio.xml)
//   pixelsPerInchX/Y      XCRYPTO_PIXELS_PER_INCH       96
//   dgiHost               XCRYPTO_DGI_HOST              efactura.dgi.gub.uy
//   certificationUrl      XCRYPTO_CERTIFICATION_URL     https://HOST:6443/efactura/ws_certificacion
//   productionUrl         XCRYPTO_PRODUCTION_URL        https://HOST/efactura/ws_efactura
//   consultationUrl       XCRYPTO_CONSULTATION_URL      https://HOST:6440/efactura/ws_consultas
//   bridgeUrl             XCRYPTO_BRIDGE_URL            https://efactura.dgi.gub.uy:6443/ePrueba/ws_eprueba
//   bcuHost               XCRYPTO_BCU_HOST              cotizaciones.bcu.gub.uy
//   exchangeRateUrl       XCRYPTO_EXCHANGE_RATE_URL     https://BCUHOST/wscotizaciones/servlet/awsbcucotizaciones
//   inboxUrl              XCRYPTO_INBOX_URL             none
//   inboxConsolidatedUrl  XCRYPTO_INBOX_CONSOLIDATED_URL none
//   inboxSoapAction       XCRYPTO_INBOX_SOAP_ACTION     http://INBOXHOST/ucfe/inbox/webservice/ICfeService/Invoke
//   inboxRuc              XCRYPTO_INBOX_RUC             none
//   caBundle              XCRYPTO_CA_BUNDLE             none (the system's CA store alone)
//   schemaDir             XCRYPTO_SCHEMA_DIR            none (DGI's XML Schema package folder)
//   dgiRut                XCRYPTO_DGI_RUT               214844360018
//   dgiCertificate        XCRYPTO_DGI_CERT              none (DGI's answers are not checked)
//   caFile                XCRYPTO_CA_FILE               none (signers' chains are not checked)
//   signatureAlgorithm    XCRYPTO_SIGNATURE_ALGORITHM   rsa-sha1 (or rsa-sha256)
//   uiThreshold           XCRYPTO_UI_THRESHOLD          5000 (UI)
//   uiValue               XCRYPTO_UI_VALUE              6.6 (pesos a UI)
//   smtpUrl               XCRYPTO_SMTP_URL              none (smtp://HOST[:PORT] or smtps://...)
//   mailFrom              XCRYPTO_MAIL_FROM             none (the sender of e-mail to companies)
//   smtpUser              XCRYPTO_SMTP_USER             none (no SMTP authentication)
//   smtpPasswordFile      XCRYPTO_SMTP_PASSWORD_FILE    none (a file whose first line is the password)
//   smtpTls               XCRYPTO_SMTP_TLS              required (or try, none)
//   caeWarnUsedPercent    XCRYPTO_CAE_WARN_USED_PERCENT 90
//   caeWarnDays           XCRYPTO_CAE_WARN_DAYS         30
//   rulesTolerance        XCRYPTO_RULES_TOLERANCE       0.00 (pesos)
//   connectTimeoutSeconds XCRYPTO_CONNECT_TIMEOUT       30
//   timeoutSeconds        XCRYPTO_TIMEOUT               300
//   maxResponseBytes      XCRYPTO_MAX_RESPONSE_BYTES    64 MiB
//   maxDocumentBytes      XCRYPTO_MAX_DOCUMENT_BYTES    1 GiB
//   maxContainerCells     XCRYPTO_MAX_CONTAINER_CELLS   100,000,000
//
// An endpoint URL left empty is built from its host; one set explicitly wins.
// HOST is dgiHost, BCUHOST is bcuHost, INBOXHOST the host of inboxUrl.
// A number given in the environment that does not read whole as a positive
// number is refused: the message line says so and the default stays. So is
// a signature algorithm that is none of kSignatureAlgorithmNames.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "../xcrypto_export.h"

namespace xc::platform {

// The values the signatureAlgorithm setting takes, the default first: RSA
// signatures with SHA-1 digests, or with SHA-256 digests, for CFEs and SOAP
// messages alike (signing/signature_algorithm.h holds what each means).
inline constexpr std::string_view kSignatureAlgorithmNames[] = {"rsa-sha1", "rsa-sha256"};

// The values the smtpTls setting takes, the default first: TLS required
// (STARTTLS on smtp://, from the start on smtps://), STARTTLS when the server
// offers it, or none.
inline constexpr std::string_view kSmtpTlsNames[] = {"required", "try", "none"};

inline namespace v1 XCRYPTO_GENERATION(v1) {

struct XCRYPTO_EXPORT Settings {
  std::string cfeNamespace;      // DGI's CFE namespace, fixed by DGI's schema
  std::string serviceNamespace;  // DGI's web-service namespace (prefix dgi)
  std::string intermediateFile;  // copy of a CFE before its test encryption; empty: default
  double pixelsPerInchX = 96;    // the display's resolution, horizontal
  double pixelsPerInchY = 96;    // and vertical

  // Web services. An empty URL means "built from its host".
  std::string dgiHost;               // DGI's e-invoice host
  std::string certificationUrl;      // certification reception endpoint
  std::string productionUrl;         // production reception endpoint
  std::string consultationUrl;       // consultation endpoint
  std::string bridgeUrl;             // the address a fresh web-service bridge holds
  std::string bcuHost;               // BCU's exchange-rate host
  std::string exchangeRateUrl;       // exchange-rate endpoint
  std::string inboxUrl;              // provider's default inbox endpoint; empty: not set
  std::string inboxConsolidatedUrl;  // provider's consolidated inbox endpoint; empty: not set
  std::string inboxSoapAction;       // SOAP action of the inbox call; empty: built from inboxUrl
  std::string inboxRuc;              // issuer tax number passed on every inbox call; empty: not set
  std::string caBundle;              // PEM file of CAs trusted besides the system's; empty: none

  // DGI's own formats.
  std::string schemaDir;       // folder of DGI's XML Schema package; empty: none
  std::string dgiRut;          // DGI's RUT, the RutReceptor of an envelope sent to DGI
  std::string dgiCertificate;  // DGI's certificate (PEM or DER file) that signs its answers; empty: none
  // The trust anchors of received documents: a PEM file of the CAs (CRLs
  // too) that the certificate of a CFE's or a report's signer must chain to
  // (verify, the outbox's intake, the local DGI service); empty: none.
  std::string caFile;

  // Signing: the algorithm of CFE and SOAP signatures, one of
  // kSignatureAlgorithmNames (a signer given another value fails, saying so).
  std::string signatureAlgorithm{kSignatureAlgorithmNames[0]};

  // DGI's threshold for e-Tickets: a consumer's e-Ticket (or its note) whose
  // net amount, IVA excluded, exceeds uiThreshold indexed units (UI) names
  // its receptor; uiValue is the UI's value in pesos at the close of the
  // previous calendar year, by which DGI converts the threshold. Both are
  // decimal texts ("5000", "6.6"); DGI's threshold is 5,000 UI since
  // 2022-11-01, and the UI's value is INE's, to be set each January.
  std::string uiThreshold{"5000"};
  std::string uiValue{"6.6"};

  // E-mail between companies (mail/mail.h): the SMTP server, the sender's
  // address, the SMTP user and the file that holds its password (never the
  // password itself), and the TLS asked of the server (kSmtpTlsNames).
  std::string smtpUrl;
  std::string mailFrom;
  std::string smtpUser;
  std::string smtpPasswordFile;
  std::string smtpTls{kSmtpTlsNames[0]};
  // When the outbox's CAE list warns of a CAE: once this share of its range
  // (a whole percent) is used or taken, and once its FVD is this many days
  // away or fewer. Whole-number texts.
  std::string caeWarnUsedPercent{"90"};
  std::string caeWarnDays{"30"};
  // The tolerance of DGI's formulas in the content rules' check
  // (rules/rules.h), a decimal text in pesos: a written amount passes when it
  // lies within half a cent plus this of DGI's exact value.
  std::string rulesTolerance{"0.00"};
  long connectTimeoutSeconds = 30;   // connection set-up, TLS handshake included
  long timeoutSeconds = 300;         // a whole call; DGI can be slow on large envelopes
  std::uint64_t maxResponseBytes = 64ull << 20;  // a longer reply is a transport failure

  // Bounds on what the layer reads or grows.
  std::uint64_t maxDocumentBytes = 1ull << 30;   // a document file read whole
  std::uint64_t maxContainerCells = 100000000;   // cells of one container of the class library
};

// settings gives the settings of the default environment, read from the
// process environment on first use, to read or change in place.
// Warning: not guarded, and the one exception to an environment being
// immutable; the layer itself never calls it. Use it only while no other thread calls the layer
// (set-up at start, a single-threaded application); otherwise updateSettings.
XCRYPTO_EXPORT Settings& settings();

// snapshotSettings gives a copy of the settings of the default environment.
// Thread-safe.
XCRYPTO_EXPORT Settings snapshotSettings();

// updateSettings makes a new default environment whose settings are those in
// force with `change` applied: threads that read the settings meanwhile see
// them wholly before or wholly after the change. `change` must not call the layer.
XCRYPTO_EXPORT void updateSettings(const std::function<void(Settings&)>& change);

// applyTextSetting sets the text setting of that name in `settings`, as
// setTextSetting does in the default environment's: false, `settings`
// unchanged and `why` saying which, for a name that is no text setting or a
// value the setting does not take.
[[nodiscard]] XCRYPTO_EXPORT bool applyTextSetting(Settings& settings, std::string_view name, std::string value,
                                                   std::string& why);

// The same three DGI endpoints as certificationEndpoint() and the others
// below, by `settings` (an environment's) rather than the default
// environment's.
XCRYPTO_EXPORT std::string certificationEndpoint(const Settings& settings);
XCRYPTO_EXPORT std::string productionEndpoint(const Settings& settings);
XCRYPTO_EXPORT std::string consultationEndpoint(const Settings& settings);

}  // inline namespace v1

// setTextSetting sets the text setting of that field name ("dgiHost",
// "caBundle", "signatureAlgorithm", ... as in Settings) through
// updateSettings. It gives false, and changes nothing, for a name that is no
// text setting and for a value that the setting does not take (a
// signatureAlgorithm other than kSignatureAlgorithmNames); the second form
// then puts in `why` which of the two, in one line.
[[nodiscard]] XCRYPTO_EXPORT bool setTextSetting(std::string_view name, std::string value);
[[nodiscard]] XCRYPTO_EXPORT bool setTextSetting(std::string_view name, std::string value, std::string& why);

// resetSettings goes back to the defaults and the process environment's
// values, in a new default environment. Thread-safe.
XCRYPTO_EXPORT void resetSettings();

// intermediateFilePath gives the path of the intermediate file: the setting
// when it is not empty, else the platform default.
XCRYPTO_EXPORT std::string intermediateFilePath();

// The endpoints in force: the URL setting when it is not empty, otherwise the
// one built from its host. inboxEndpoint and inboxConsolidatedEndpoint give an
// empty text when not set; inboxSoapActionInForce gives an empty text when
// neither it nor the default inbox endpoint is set.
XCRYPTO_EXPORT std::string certificationEndpoint();
XCRYPTO_EXPORT std::string productionEndpoint();
XCRYPTO_EXPORT std::string consultationEndpoint();
XCRYPTO_EXPORT std::string bridgeEndpoint();
XCRYPTO_EXPORT std::string exchangeRateEndpoint();
XCRYPTO_EXPORT std::string inboxEndpoint();
XCRYPTO_EXPORT std::string inboxConsolidatedEndpoint();
XCRYPTO_EXPORT std::string inboxSoapActionInForce();

}  // namespace xc::platform
