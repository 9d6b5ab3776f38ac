#!/usr/bin/env bash
# The demo: the main job end to end against the local DGI service, in DGI's
# own formats.
#
#   demo.sh PATH-TO-xcrypto [PATH-TO-xcrypto-dgi [DEMO-DIR]]
#
# Makes a throwaway CA, a company certificate (PKCS#12) and a DGI test
# certificate; starts xcrypto-dgi on a free loopback port over HTTPS, trusting
# that CA for WS-Security and the CFEs, with DGI's schemas, two CAEs it
# issues for the demo (e-Ticket and e-Factura, series A) and a short wait
# before the state of an envelope may be asked; opens the crypto context,
# keeps the CAEs in the outbox's store (cae add), composes an e-Ticket and an
# e-Factura from JSON invoices numbered from those CAEs (compose --store),
# signs them, builds their envelope (xcrypto envelope), validates it against
# DGI's schemas, sends it, asks its state too early (exception 105), waits
# until the time DGI's acknowledgement gives and asks again (each CFE AE),
# every answer's DGI signature checked; queries a CFE and the issuer
# registry, verifies the envelope's CFEs, writes, validates and sends the
# daily report (AR), writes the addendum envelope and the QR image (read back
# with zbarimg), fetches the exchange rate; then a second company's e-Tickets
# are issued from JSON through the outbox with numbers from its CAE (xcrypto
# issue, one line each), then sent (outbox run --until-idle)
# while the service is down for a few seconds (its retries shown), their
# states (outbox status) and its daily report (outbox report, AR); and stops
# the service. Last, the two companies exchange CFEs by e-mail over loopback
# SMTP servers (exchange_between_companies: the provider delivers, the buyer
# receives and answers, the provider reads the answers).
# DGI's schema package is the folder XCRYPTO_SCHEMA_DIR names (./run and the
# test give ../shared/dgi/schemas/1.44.2 beside the checkout); without it the
# demo says so and validates nothing.
# Any failed step stops the demo with a message and a non-zero exit; the
# service is stopped whatever happens. Nothing leaves the loopback interface.
set -euo pipefail
XCRYPTO=$(realpath "${1:?usage: demo.sh PATH-TO-xcrypto [PATH-TO-xcrypto-dgi [DEMO-DIR]]}")
DGI=$(realpath "${2:-$(dirname "$XCRYPTO")/xcrypto-dgi}")
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DEMO=${3:-$ROOT/scratch/demo}
RUC=214563210012  # the company of the demo; xcrypto-dgi's built-in registry knows it
RUC2=217777770013  # a second company, whose CFEs go through the outbox
RUC3=215555550010  # a third, entering the regime: DGI's Testing proof
OUTAGE=2           # seconds the service is down while the outbox sends

STEP="start"
DGI_PID=""
DGI_LOG=""  # the service's log, once it was started
step() {
  STEP=$1
  echo
  echo "== $STEP"
}
die() {
  echo "demo: $*" >&2
  exit 1
}
# expect TEXT PIECE WHAT: the step fails unless TEXT holds PIECE.
expect() {
  case "$1" in
    *"$2"*) ;;
    *) die "$3: expected \"$2\" in: $1" ;;
  esac
}
# value NAME TEXT: the content of the first element NAME of TEXT.
value() { sed -n "s|.*<$1>\([^<]*\)</$1>.*|\1|p" <<<"$2" | head -1; }

stop_service() {
  [ -n "$DGI_PID" ] || return 0
  local pid=$DGI_PID status=0
  DGI_PID=""
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" || status=$?
  return "$status"
}
finish() {
  local status=$?
  stop_service || true
  if [ "$status" -ne 0 ]; then
    echo "demo: FAILED at step \"$STEP\" (exit $status)" >&2
    if [ -s "$DGI_LOG" ]; then
      echo "demo: the service's log:" >&2
      tail -n 20 "$DGI_LOG" >&2
    fi
  fi
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM

[ -x "$DGI" ] || die "no local DGI service at $DGI (build the xcrypto_dgi target)"
for tool in openssl zbarimg; do command -v "$tool" >/dev/null || die "$tool is not installed"; done
case "$DEMO" in "" | / | "$HOME") die "not a demo folder: $DEMO" ;; esac
# DGI's schema package, named before the demo leaves the caller's folder.
SCHEMAS=""
if [ -n "${XCRYPTO_SCHEMA_DIR:-}" ] && [ -f "$XCRYPTO_SCHEMA_DIR/EnvioCFE.xsd" ]; then
  SCHEMAS=$(realpath "$XCRYPTO_SCHEMA_DIR")
fi
rm -rf "$DEMO"
mkdir -p "$DEMO"
cd "$DEMO"
# Only what the demo sets points the tool anywhere.
unset XCRYPTO_CERT XCRYPTO_PASSWORD XCRYPTO_DGI_HOST XCRYPTO_BCU_HOST XCRYPTO_INBOX_SOAP_ACTION XCRYPTO_DGI_CERT \
  XCRYPTO_DGI_RUT XCRYPTO_SCHEMA_DIR
if [ -n "$SCHEMAS" ]; then
  export XCRYPTO_SCHEMA_DIR=$SCHEMAS
  echo "DGI's schemas: $SCHEMAS"
else
  echo "demo: no DGI schema package (XCRYPTO_SCHEMA_DIR names no folder with EnvioCFE.xsd):" \
    "nothing is validated against DGI's schemas" >&2
fi

step "A throwaway CA, company certificate and DGI test certificate (TEST ONLY, not valid for DGI) in $DEMO"
export XCRYPTO_PASSWORD="demo-$$-$RANDOM"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -utf8 \
  -subj "/C=UY/O=Autoridad de Prueba/CN=CA DE PRUEBA - NO VALIDA" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout empresa.key -out empresa.csr -utf8 \
  -subj "/C=UY/O=Empresa Ñandú S.A. (PRUEBA)/serialNumber=RUC$RUC/CN=CERTIFICADO DE PRUEBA" 2>/dev/null
openssl x509 -req -in empresa.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -out empresa.crt 2>/dev/null
openssl pkcs12 -export -in empresa.crt -inkey empresa.key -out empresa.pfx -passout env:XCRYPTO_PASSWORD
openssl req -newkey rsa:2048 -nodes -keyout comercio.key -out comercio.csr -utf8 \
  -subj "/C=UY/O=Comercio del Sur S.A. (PRUEBA)/serialNumber=RUC$RUC2/CN=CERTIFICADO DE PRUEBA" 2>/dev/null
openssl x509 -req -in comercio.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -out comercio.crt 2>/dev/null
openssl pkcs12 -export -in comercio.crt -inkey comercio.key -out comercio.pfx -passout env:XCRYPTO_PASSWORD
openssl req -newkey rsa:2048 -nodes -keyout almacen.key -out almacen.csr -utf8 \
  -subj "/C=UY/O=Almacén del Este S.A. (PRUEBA)/serialNumber=RUC$RUC3/CN=CERTIFICADO DE PRUEBA" 2>/dev/null
openssl x509 -req -in almacen.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -out almacen.crt 2>/dev/null
openssl pkcs12 -export -in almacen.crt -inkey almacen.key -out almacen.pfx -passout env:XCRYPTO_PASSWORD
openssl req -x509 -newkey rsa:2048 -nodes -keyout dgiprueba.key -out dgiprueba.pem -days 30 \
  -subj "/C=UY/O=DGI (PRUEBA)/CN=dgiprueba" 2>/dev/null
rm -f empresa.key empresa.csr empresa.crt comercio.key comercio.csr comercio.crt almacen.key almacen.csr almacen.crt \
  dgiprueba.key
echo "CA ca.pem, companies empresa.pfx (RUC $RUC) and comercio.pfx (RUC $RUC2), DGI test certificate dgiprueba.pem"
"$XCRYPTO" makecert empresa >/dev/null
"$XCRYPTO" makecert comercio >/dev/null
"$XCRYPTO" makecert almacen >/dev/null
echo "makecert: empresa.cer and empresa.pem written from empresa.pfx, comercio.cer and comercio.pem from comercio.pfx"

step "Start xcrypto-dgi on a free loopback port over HTTPS, answering as DGI, with the CAEs it issues for the demo"
# WS-Security and CFEs must chain to ca.pem; the state of an envelope may be
# asked 2 seconds after its reception; acknowledgements are signed with the
# service's DGI key, whose certificate dgi-cert.pem the export lines name;
# SIGUSR1 takes it down for $OUTAGE seconds (connections refused).
DGI_ARGS=(--write-ca dgi-ca.pem --trust-ca ca.pem --answer-delay 2 --write-dgi-cert dgi-cert.pem
  --issue-cae "$RUC:101:A:1-1000:CAE_101.xml" --issue-cae "$RUC:111:A:1-500:CAE_111.xml"
  --issue-cae "$RUC2:101:A:1-1000:CAE2_101.xml" --issue-cae "$RUC2:111:A:1-500:CAE2_111.xml" --process-reports
  --down-on-signal "$OUTAGE" --env-file dgi.env)
for t in 101 102 103 111 112 113; do DGI_ARGS+=(--issue-cae "$RUC3:$t:A:1-500:CAE3_$t.xml"); done
[ -z "$SCHEMAS" ] || DGI_ARGS+=(--schemas "$SCHEMAS")
"$DGI" "${DGI_ARGS[@]}" >dgi.url 2>dgi.log &
DGI_PID=$!
DGI_LOG=$DEMO/dgi.log
# The base URL is printed once the export lines are written and the port listens.
for _ in $(seq 200); do
  [ -s dgi.url ] && break
  kill -0 "$DGI_PID" 2>/dev/null || die "xcrypto-dgi did not start: $(cat dgi.log)"
  sleep 0.05
done
[ -s dgi.url ] || die "xcrypto-dgi did not listen within 10 seconds"
# shellcheck disable=SC1091
. ./dgi.env
[ -n "${XCRYPTO_DGI_CERT:-}" ] || die "the export lines name no DGI certificate"
echo "service at $XCRYPTO_DGI_URL; its settings exported (XCRYPTO_PRODUCTION_URL=$XCRYPTO_PRODUCTION_URL," \
  "XCRYPTO_DGI_CERT=$XCRYPTO_DGI_CERT, ...)"
grep '^xcrypto-dgi: CAE ' dgi.log || die "the service issued no CAE"
export XCRYPTO_CERT=empresa.pem XCRYPTO_CONNECT_TIMEOUT=10 XCRYPTO_TIMEOUT=60

step "Open the crypto context"
"$XCRYPTO" context

step "The CAEs DGI authorised the numbers under (CAE_101.xml, CAE_111.xml)"
if [ -n "$SCHEMAS" ]; then "$XCRYPTO" validate CAE_101.xml CAE_111.xml; fi
for file in CAE_101.xml CAE_111.xml; do
  CAE=$(cat "$file")
  [ -n "$(value NA "$CAE")" ] || die "no CAE number (NA) in $file"
  echo "$file: CAE $(value NA "$CAE"), type $(value TCFE "$CAE") series $(value Serie "$CAE")," \
    "numbers $(value DNro "$CAE") to $(value HNro "$CAE"), valid $(value FA "$CAE") to $(value FVD "$CAE")"
done

step "The CAEs kept in the outbox's store (xcrypto cae add), which numbers the CFEs"
# The store is a file here (sqlite:xcrypto-outbox.db); DGI's signature on
# each CAE is checked with XCRYPTO_DGI_CERT.
"$XCRYPTO" cae add CAE_101.xml CAE_111.xml
"$XCRYPTO" cae list

step "Compose an e-Ticket and an e-Factura from JSON invoices (xcrypto compose), numbered from the CAEs, and sign them"
# Signed now, in Uruguay's time (-03:00, all year).
TMST=$(date -u -d "@$(($(date +%s) - 3 * 3600))" +%Y-%m-%dT%H:%M:%S-03:00)
TODAY=${TMST%%T*}
# The invoices as the application gives them: DGI's element names as keys,
# no number (the store's CAE gives it, with CAEData), no totals (composed).
EMISOR_JSON="\"Emisor\": {\"RUCEmisor\": \"$RUC\", \"RznSoc\": \"Empresa Ñandú S.A.\", \"CdgDGISucur\": 1,
    \"DomFiscal\": \"Avenida Libertador 1234\", \"Ciudad\": \"Montevideo\", \"Departamento\": \"Montevideo\"}"
# e-Ticket to a final consumer: two packets of coffee, prices with IVA
# (MntBruto 1) at the basic rate.
cat >eticket.json <<EOF
{"Encabezado": {
   "IdDoc": {"TipoCFE": 101, "FchEmis": "$TODAY", "MntBruto": 1, "FmaPago": 1},
   $EMISOR_JSON,
   "Totales": {"TpoMoneda": "UYU"}},
 "Detalle": {"Item": [
   {"IndFact": 3, "NomItem": "Café molido", "Cantidad": 2, "UniMed": "paq", "PrecioUnitario": "150.00"}]}}
EOF
# e-Factura to a company (its RUC in Receptor), on credit: nougat at the
# basic rate and sugar at the minimum one, prices without IVA.
cat >efactura.json <<EOF
{"Encabezado": {
   "IdDoc": {"TipoCFE": 111, "FchEmis": "$TODAY", "FmaPago": 2, "FchVenc": "$(date -u -d "$TODAY +30 days" +%Y-%m-%d)"},
   $EMISOR_JSON,
   "Receptor": {"TipoDocRecep": 2, "CodPaisRecep": "UY", "DocRecep": "210000000019",
     "RznSocRecep": "Proveedor de Prueba S.R.L.", "DirRecep": "Camino Maldonado 5678, Bañados de Carrasco",
     "CiudadRecep": "Montevideo"},
   "Totales": {"TpoMoneda": "UYU"}},
 "Detalle": {"Item": [
   {"IndFact": 3, "NomItem": "Año nuevo: turrón de almendras", "Cantidad": 10, "UniMed": "u", "PrecioUnitario": 80},
   {"IndFact": 2, "NomItem": "Azúcar", "Cantidad": 5, "UniMed": "kg", "PrecioUnitario": 50}]}}
EOF
mkdir -p compuestos
"$XCRYPTO" compose --store sqlite:xcrypto-outbox.db --output-dir compuestos eticket.json efactura.json
[ -s compuestos/CFE_101_A_1.xml ] && [ -s compuestos/CFE_111_A_1.xml ] || die "compose did not number 101 A 1 and 111 A 1"
echo "efactura: $(grep -o '<Totales>.*</Totales>' compuestos/CFE_111_A_1.xml)"
# The CFEs in Latin-1, as the composer writes them, in one document.
{
  printf '<?xml version="1.0" encoding="ISO-8859-1"?>\n<Comprobantes>'
  cat compuestos/CFE_101_A_1.xml compuestos/CFE_111_A_1.xml
  printf '</Comprobantes>\n'
} >cfes.xml
"$XCRYPTO" sign cfes.xml >cfes.firmados.xml
echo "cfes.xml (Latin-1) signed into cfes.firmados.xml (UTF-8): $(grep -o '<DigestValue>' cfes.firmados.xml | wc -l) CFEs signed at $TMST"
if [ -n "$SCHEMAS" ]; then
  # Each CFE as DGI receives it, on its own.
  for n in 1 2; do
    perl -0777 -ne '@c = /(<CFE[ >].*?<\/CFE>)/sg; print qq(<?xml version="1.0" encoding="UTF-8"?>\n), $c['$((n - 1))'], "\n"' \
      cfes.firmados.xml >"cfe-$n.xml"
  done
  "$XCRYPTO" validate cfe-1.xml cfe-2.xml
fi

step "Encrypt complementary fiscal data for DGI's test certificate (xcrypto triple, dgiprueba.pem)"
printf '<CFE><Compl_Fiscal_Data><RUCEmisor>%s</RUCEmisor></Compl_Fiscal_Data></CFE>' "$RUC" >fiscal.xml
"$XCRYPTO" triple fiscal.xml >fiscal.cifrado.xml
expect "$(cat fiscal.cifrado.xml)" "<EncryptedData " "no EncryptedData"
echo "fiscal.cifrado.xml: $(grep -o '<EncryptionMethod [^>]*>' fiscal.cifrado.xml | head -2 | tr '\n' ' ')"

step "Build the envelope (xcrypto envelope): Caratula and the CFEs as signed"
"$XCRYPTO" envelope cfes.firmados.xml >sobre.xml
CARATULA=$(grep -o '<Caratula.*</Caratula>' sobre.xml | sed 's|<X509Certificate>[^<]*</X509Certificate>|<X509Certificate>...</X509Certificate>|')
echo "sobre.xml: $CARATULA"
expect "$CARATULA" "<CantCFE>2</CantCFE>" "the envelope does not hold both CFEs"

if [ -n "$SCHEMAS" ]; then
  step "Validate the envelope against DGI's schemas (xcrypto validate)"
  "$XCRYPTO" validate sobre.xml
fi

step "Send the envelope (call sobre): DGI's acknowledgement, ACKSobre"
"$XCRYPTO" --verbose call sobre sobre.xml >ack.txt || die "DGI did not receive the envelope: $(tail -n 3 ack.txt)"
SUMMARY=$(tail -n 1 ack.txt)
echo "$SUMMARY"
expect "$SUMMARY" "AS IDReceptor" "DGI did not accept the envelope"
expect "$SUMMARY" "(DGI's signature held)" "the acknowledgement is not DGI's"
FECHAHORA=$(sed -n 's/.* ask from \([^ ]*\).*/\1/p' <<<"$SUMMARY")
[ -n "$FECHAHORA" ] || die "no Fechahora in the acknowledgement"

step "Ask the state at once (call estado --ack ack.txt): not yet"
STATUS=0
EARLY=$("$XCRYPTO" call estado --ack ack.txt) || STATUS=$?
EARLY=$(tail -n 1 <<<"$EARLY")
echo "$EARLY"
[ "$STATUS" -eq 1 ] || die "asked before Fechahora, call estado exited $STATUS"
case "$EARLY" in "105 "*) ;; *) die "asked before Fechahora, not DGI's exception 105: $EARLY" ;; esac

step "Wait until $FECHAHORA and ask the state again: each CFE's state, ACKCFE"
FROM=$(date -d "$FECHAHORA" +%s) || die "Fechahora $FECHAHORA is no time"
while [ "$(date +%s)" -lt "$FROM" ]; do sleep 0.2; done
for try in 1 2 3 4 5 6 7 8 9 10; do
  STATUS=0
  STATE=$("$XCRYPTO" call estado --ack ack.txt) || STATUS=$?
  case "$(tail -n 1 <<<"$STATE")" in "105 "*) [ "$try" -lt 10 ] && sleep 0.5 && continue ;; esac
  break
done
LINES=$(sed -n '/<\/xmlData>/,$p' <<<"$STATE" | tail -n +2)
echo "$LINES"
[ "$STATUS" -eq 0 ] || die "not every CFE was accepted (exit $STATUS)"
expect "$LINES" "101 A 1 AE (DGI's signature held)" "e-Ticket 101 A 1 not accepted"
expect "$LINES" "111 A 1 AE (DGI's signature held)" "e-Factura 111 A 1 not accepted"

step "Query one CFE (statcfe 111 A 1) and the issuer registry (ruc)"
CFE_STATE=$("$XCRYPTO" query statcfe 111 A 1)
echo "$CFE_STATE"
expect "$CFE_STATE" "<Estado>AE</Estado>" "CFE 111 A 1 is not known as accepted"
MAIL=$("$XCRYPTO" query ruc-mail "$RUC")
START=$("$XCRYPTO" query ruc-fecha "$RUC")
echo "ruc-mail $RUC: $MAIL"
echo "ruc-fecha $RUC: $START"

step "Verify the envelope's CFEs (xcrypto verify, chain to ca.pem at TmstFirma)"
"$XCRYPTO" verify --ca ca.pem sobre.xml

step "The daily report of $TODAY (xcrypto report), ${SCHEMAS:+validated and }sent (call reporte): ACKRepDiario"
# The UI's value in pesos on the day (for e-Tickets above 5000 UI; BCU publishes it).
"$XCRYPTO" report --date "$TODAY" --ui-value 6.2345 cfes.firmados.xml >reporte.xml
echo "reporte.xml: $(grep -o '<CantComprobantes>[^<]*</CantComprobantes>' reporte.xml) for $TODAY"
if [ -n "$SCHEMAS" ]; then "$XCRYPTO" validate reporte.xml; fi
"$XCRYPTO" call reporte reporte.xml >ackrep.txt || die "DGI did not receive the report: $(tail -n 3 ackrep.txt)"
REPORT=$(tail -n 1 ackrep.txt)
echo "$REPORT"
expect "$REPORT" "AR (DGI's signature held)" "DGI did not receive the report"

step "Write the inter-company envelope with addendum of CFE 111 A 1, kept under ACEPTADS"
mkdir -p ACEPTADS
perl -0777 -ne 'print $1 if /(<CFE[ >](?:(?!<\/CFE>).)*<TipoCFE>111<\/TipoCFE>.*?<\/CFE>)/s' sobre.xml >ACEPTADS/E111A1.xml
[ -s ACEPTADS/E111A1.xml ] || die "no signed CFE 111 A 1 in sobre.xml"
ADENDA=$("$XCRYPTO" adenda ACEPTADS/E111A1.xml --obs "Entrega en depósito" --notes "Pago a 30 días")
[ -s "$ADENDA" ] || die "no envelope at $ADENDA"
echo "envelope: $ADENDA"
grep -E '<(Observaciones|Notas)>' "$ADENDA"

step "Write the QR image of CFE 101 A 1 and read it back with zbarimg"
# The composer writes the identification on one line: the digest is read
# from the envelope's CFE 101 A 1 (xcrypto hash finds CFEs written one
# element a line).
DIGEST=$(perl -0777 -ne 'print $1 if /<TipoCFE>101<\/TipoCFE><Serie>A<\/Serie><Nro>1<\/Nro>.*?<DigestValue>([^<]*)</s' sobre.xml)
[ -n "$DIGEST" ] || die "no digest of CFE 101 A 1 in sobre.xml"
echo "digest of CFE 101 A 1: $DIGEST"
URL="https://www.efactura.dgi.gub.uy/consultaQR/cfe?$RUC,101,A,1,300.00,$(date -d "$TODAY" +%d/%m/%Y),$DIGEST"
"$XCRYPTO" qr "$URL" qr.bmp >/dev/null
READ=$(zbarimg --raw -q qr.bmp 2>zbarimg.log) || die "zbarimg cannot read qr.bmp: $(cat zbarimg.log)"
[ "$READ" = "$URL" ] || die "zbarimg read \"$READ\", not \"$URL\""
echo "qr.bmp (a bitmap) reads: $READ"

step "Print the e-Ticket on an 80 mm roll and the e-Factura on A4 (xcrypto print)"
for n in 1 2; do
  perl -0777 -ne '@c = /(<CFE[ >].*?<\/CFE>)/sg; print qq(<?xml version="1.0" encoding="UTF-8"?>\n), $c['$((n - 1))'], "\n"' \
    cfes.firmados.xml >"impreso-$n.xml"
done
if PRINTED=$("$XCRYPTO" print --format roll80 -o eticket.pdf impreso-1.xml 2>&1); then
  "$XCRYPTO" print --format a4 --resolution "Res. 1234/2020" -o efactura.pdf impreso-2.xml >/dev/null
  echo "printed copies: eticket.pdf (80 mm roll), efactura.pdf (A4)"
  if command -v pdftotext >/dev/null; then
    grep -q "Código de seguridad" <<< "$(pdftotext -enc UTF-8 eticket.pdf -)" || die "eticket.pdf shows no security code"
    grep -q "e-Factura" <<< "$(pdftotext -enc UTF-8 efactura.pdf -)" || die "efactura.pdf does not say e-Factura"
  fi
elif grep -q "built without the print library" <<< "$PRINTED"; then
  echo "(this xcrypto was built without the print library: no printed copies)"
else
  die "xcrypto print failed: $PRINTED"
fi

step "Fetch the exchange rate (cot $TODAY)"
RATE=$("$XCRYPTO" cot "$TODAY")
echo "TCC: $RATE"

step "The outbox: Comercio del Sur's e-Tickets issued from JSON (xcrypto issue), then sent (outbox run) while xcrypto-dgi is down"
# The outbox's store is a file here (sqlite:xcrypto-outbox.db); its issuer
# table names each company's certificate and where its password comes from.
"$XCRYPTO" outbox issuer "$RUC2" --cert comercio.pem --password-env XCRYPTO_PASSWORD
"$XCRYPTO" cae add CAE2_101.xml
# Five e-Tickets of the second company from JSON, issued in one step each
# (xcrypto issue): numbered from its CAE, composed, signed with its
# certificate and kept in the outbox with the number used. One line each:
# type, series, number, security code and the QR address of its copy.
mkdir -p facturas
for n in 1 2 3 4 5; do
  cat >"facturas/ticket-$n.json" <<EOF
{"Encabezado": {
   "IdDoc": {"TipoCFE": 101, "FchEmis": "$TODAY", "MntBruto": 1, "FmaPago": 1},
   "Emisor": {"RUCEmisor": "$RUC2", "RznSoc": "Comercio del Sur S.A.", "CdgDGISucur": 1,
     "DomFiscal": "Calle Sarandí 500", "Ciudad": "Montevideo", "Departamento": "Montevideo"},
   "Totales": {"TpoMoneda": "UYU"}},
 "Detalle": {"Item": [{"IndFact": 3, "NomItem": "Yerba mate", "Cantidad": $n, "UniMed": "kg", "PrecioUnitario": 122}]}}
EOF
done
ISSUED=$(env -u XCRYPTO_CERT "$XCRYPTO" issue facturas/ticket-*.json) || die "xcrypto issue failed: $ISSUED"
echo "$ISSUED"
expect "$ISSUED" "facturas/ticket-5.json: 101 A 5 " "e-Ticket 101 A 5 not issued"
expect "$ISSUED" "https://www.efactura.dgi.gub.uy/consultaQR/cfe?$RUC2,101,A,5,610.00," "no QR address of 101 A 5"
kill -USR1 "$DGI_PID"
for _ in $(seq 200); do grep -q ' down for ' dgi.log && break; sleep 0.02; done
grep ' down for ' dgi.log || die "xcrypto-dgi did not go down"
# Retries from a quarter of a second, doubling up to 1 (the defaults: 2 and 600).
XCRYPTO_OUTBOX_BACKOFF=0.25 XCRYPTO_OUTBOX_BACKOFF_MAX=1 env -u XCRYPTO_CERT "$XCRYPTO" outbox run --until-idle \
  >outbox-run.txt 2>&1 || die "outbox run failed: $(cat outbox-run.txt)"
cat outbox-run.txt
expect "$(cat outbox-run.txt)" "sobre transport: " "no retry through the outage"
expect "$(cat outbox-run.txt)" "; tried again in " "no back-off shown"
grep ' up again' dgi.log || die "xcrypto-dgi did not come up again"

step "The outbox's states (outbox status) and the daily report of $TODAY through the outbox (outbox report)"
STATUS=$("$XCRYPTO" outbox status)
echo "$STATUS"
expect "$STATUS" "issuer $RUC2: 5 CFEs (5 accepted); envelopes: 1 final" "not every CFE of the outbox was accepted"
REPORTED=$(env -u XCRYPTO_CERT "$XCRYPTO" outbox report --date "$TODAY" --ui-value 6.2345) ||
  die "the outbox's daily report was not received: $REPORTED"
echo "$REPORTED"
expect "$REPORTED" "$RUC2 $TODAY #1 (5 CFEs): received (AR)" "DGI did not receive the outbox's daily report"
"$XCRYPTO" outbox status | sed -n '/^daily reports:/,$p'

# exchange_between_companies: Comercio del Sur (the provider) sends Empresa
# Ñandú (the buyer) two e-Facturas by e-mail, each in an envelope between
# companies (adenda, then deliver: its Idemisor from the provider's counter
# for that buyer); the buyer receives them from its Maildir and answers,
# rejecting the second commercially (E21), and mails its answers back; the
# provider reads both answers of each envelope from its own Maildir into the
# state of what it sent. Each company's mail is a loopback SMTP server
# (Python's aiosmtpd) writing to a Maildir; without aiosmtpd the part is
# skipped.
exchange_between_companies() {
  step "Between companies: Comercio del Sur e-mails Empresa Ñandú two e-Facturas (adenda, deliver)"
  if ! /usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null; then
    echo "demo: no Python aiosmtpd (Debian's python3-aiosmtpd): the exchange between companies is skipped" >&2
    return 0
  fi
  local smtp=$ROOT/tests/support/loopback_smtp.py who n pids=()
  [ -f "$smtp" ] || die "no loopback SMTP server at $smtp"
  # Each server serves until its standard input (a FIFO the demo holds open) closes.
  for who in empresa comercio; do
    rm -f "smtp-$who.in"
    mkfifo "smtp-$who.in"
    /usr/bin/python3 "$smtp" "correo-$who" <"smtp-$who.in" >"smtp-$who.port" 2>"smtp-$who.log" &
    pids+=($!)
  done
  exec 7>smtp-empresa.in 8>smtp-comercio.in
  for who in empresa comercio; do
    for _ in $(seq 200); do [ -s "smtp-$who.port" ] && break; sleep 0.05; done
    [ -s "smtp-$who.port" ] || die "the SMTP server of $who did not start: $(cat "smtp-$who.log")"
  done
  local to_empresa="smtp://127.0.0.1:$(head -1 smtp-empresa.port)"
  local to_comercio="smtp://127.0.0.1:$(head -1 smtp-comercio.port)"
  # The provider's e-Facturas A 1 and 2 to the buyer, composed from JSON and
  # numbered from its e-Factura CAE, then signed with its certificate.
  "$XCRYPTO" cae add --store sqlite:comercio.db CAE2_111.xml
  for n in 1 2; do
    cat >"efactura-$n.json" <<EOF
{"Encabezado": {
   "IdDoc": {"TipoCFE": 111, "FchEmis": "$TODAY", "FmaPago": 1},
   "Emisor": {"RUCEmisor": "$RUC2", "RznSoc": "Comercio del Sur S.A.", "CdgDGISucur": 1,
     "DomFiscal": "Calle Sarandí 500", "Ciudad": "Montevideo", "Departamento": "Montevideo"},
   "Receptor": {"TipoDocRecep": 2, "CodPaisRecep": "UY", "DocRecep": "$RUC", "RznSocRecep": "Empresa Ñandú S.A.",
     "DirRecep": "Avenida Libertador 1234", "CiudadRecep": "Montevideo"},
   "Totales": {"TpoMoneda": "UYU"}},
 "Detalle": {"Item": [
   {"IndFact": 3, "NomItem": "Yerba mate", "Cantidad": $((10 * n)), "UniMed": "kg", "PrecioUnitario": "100.00"}]}}
EOF
  done
  mkdir -p compuestos-comercio
  "$XCRYPTO" compose --store sqlite:comercio.db --output-dir compuestos-comercio efactura-1.json efactura-2.json
  for n in 1 2; do
    [ -s "compuestos-comercio/CFE_111_A_$n.xml" ] || die "compose did not number the provider's 111 A $n"
    {
      printf '<?xml version="1.0" encoding="ISO-8859-1"?>\n<EnvioCFE xmlns="http://cfe.dgi.gub.uy">'
      cat "compuestos-comercio/CFE_111_A_$n.xml"
      printf '</EnvioCFE>\n'
    } >"efactura-$n.xml"
    "$XCRYPTO" --cert comercio.pem sign "efactura-$n.xml" >"E111A$n.xml"
    "$XCRYPTO" adenda "E111A$n.xml" --obs "Entrega en deposito" >/dev/null
  done
  local sent
  sent=$(XCRYPTO_STORE=sqlite:comercio.db XCRYPTO_SMTP_URL=$to_empresa XCRYPTO_SMTP_TLS=none \
    XCRYPTO_MAIL_FROM=fe@comercio.com.uy XCRYPTO_CA_FILE=ca.pem \
    "$XCRYPTO" --cert comercio.pem deliver "$RUC" --to compras@empresa.com.uy E111A1AD.xml E111A2AD.xml) ||
    die "the provider's envelopes did not leave: $sent"
  echo "$sent"
  expect "$sent" "envelope 2 of $RUC2 to $RUC" "the second envelope did not leave"

  step "Empresa Ñandú receives both from its Maildir (receive --maildir), rejects 111 A 2 commercially (E21), mails its answers"
  mkdir -p respuestas
  local received
  received=$(XCRYPTO_STORE=sqlite:empresa.db XCRYPTO_CA_FILE=ca.pem \
    "$XCRYPTO" --cert empresa.pem receive --output-dir respuestas --reject 111:A:2=E21 --maildir correo-empresa) ||
    die "the buyer did not receive the envelopes: $received"
  echo "$received"
  expect "$received" "envelope 1 of $RUC2: received, 1 of 1 CFEs accepted" "the first envelope was not received"
  expect "$received" "envelope 2 of $RUC2: received, 0 of 1 CFEs accepted; 111:A:2 E21" "the commercial rejection is not in the answer"
  XCRYPTO_STORE=sqlite:empresa.db "$XCRYPTO" received --from "$RUC2"
  XCRYPTO_SMTP_URL=$to_comercio XCRYPTO_SMTP_TLS=none XCRYPTO_MAIL_FROM=compras@empresa.com.uy \
    "$XCRYPTO" mail send --to fe@comercio.com.uy respuestas/*.xml

  step "Comercio del Sur reads both answers of each envelope (receive --maildir) into what it sent (received --sent)"
  local answers
  answers=$(XCRYPTO_STORE=sqlite:comercio.db XCRYPTO_CA_FILE=ca.pem \
    "$XCRYPTO" --cert comercio.pem receive --maildir correo-comercio) || die "the provider did not read the answers: $answers"
  echo "$answers"
  local states
  states=$(XCRYPTO_STORE=sqlite:comercio.db "$XCRYPTO" received --sent --from "$RUC")
  echo "$states"
  expect "$states" "_1.xml received AS
  111 A 1 accepted AE" "the first envelope's answers were not recorded"
  expect "$states" "_2.xml received AS
  111 A 2 rejected BE E21" "the commercial rejection was not recorded"
  exec 7>&- 8>&-
  wait "${pids[@]}" || true
}

step "DGI's Testing proof of Almacén del Este, entering the regime (xcrypto testing-proof): 50 CFEs of each type of the minimum set, the day's report, DGI's checklist"
"$XCRYPTO" cae add --store sqlite:prueba.db CAE3_101.xml CAE3_102.xml CAE3_103.xml CAE3_111.xml CAE3_112.xml CAE3_113.xml >/dev/null
PROOF=$("$XCRYPTO" --cert almacen.pem testing-proof --store sqlite:prueba.db) || die "the Testing proof did not pass: $PROOF"
echo "$PROOF"
expect "$PROOF" "[x] 113" "the Testing proof's e-Factura debit notes did not pass"
expect "$PROOF" "processed (AR)" "DGI did not process the Testing proof's report"

step "Stop the service"
stop_service
echo "xcrypto-dgi stopped; what it logged:"
cat dgi.log
exchange_between_companies

echo
echo "demo: done (files in $DEMO)"
