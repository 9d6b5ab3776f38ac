#!/usr/bin/env bash
# The demo: a throwaway TEST certificate, its crypto context, a signed sample
# CFE checked by xmlsec1, the inter-company envelope and the QR image.
set -euo pipefail
XCRYPTO=$(realpath "${1:?usage: demo.sh PATH-TO-xcrypto}")
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DEMO="$ROOT/scratch/demo"
rm -rf "$DEMO"
mkdir -p "$DEMO"
cd "$DEMO"

echo "== A throwaway TEST certificate (not valid for DGI) in $DEMO"
export XCRYPTO_PASSWORD="demo-$$-$RANDOM"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 \
  -subj "/C=UY/O=Autoridad de Prueba/CN=CA DE PRUEBA - NO VALIDA" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout empresa.key -out empresa.csr -utf8 \
  -subj "/C=UY/O=Empresa Ñandú S.A. (PRUEBA)/serialNumber=RUC219999990019/CN=CERTIFICADO DE PRUEBA" 2>/dev/null
openssl x509 -req -in empresa.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -out empresa.crt 2>/dev/null
openssl pkcs12 -export -in empresa.crt -inkey empresa.key -out empresa.pfx -passout env:XCRYPTO_PASSWORD
rm -f empresa.key empresa.csr empresa.crt

echo "== xcrypto makecert empresa"
"$XCRYPTO" makecert empresa

echo "== xcrypto --cert empresa.pem context"
"$XCRYPTO" --cert empresa.pem context

echo "== xcrypto sign: a sample CFE with Latin-1 text"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<EnvioCFE><CFE version="1.0"><eFact><Encabezado><IdDoc><TipoCFE>111</TipoCFE>\n<Serie>A</Serie>\n<Nro>1234</Nro>\n<FchEmis>2026-12-22</FchEmis></IdDoc><Emisor><RUCEmisor>219999990019</RUCEmisor><RznSoc>Empresa \xd1and\xfa S.A.</RznSoc></Emisor><Receptor><DocRecep>210000000012</DocRecep></Receptor></Encabezado><Detalle><Item><NomItem>Caf\xe9 molido</NomItem><Cantidad>2</Cantidad></Item></Detalle></eFact></CFE></EnvioCFE>' > cfe.xml
"$XCRYPTO" --cert empresa.pem sign cfe.xml > cfe.firmado.xml
echo "signed CFE: $DEMO/cfe.firmado.xml"
if command -v xmlsec1 >/dev/null; then
  perl -0777 -ne 'print $1 if /(<CFE .*<\/CFE>)/s' cfe.firmado.xml > cfe.solo.xml
  echo "xmlsec1 --verify: $(xmlsec1 --verify --trusted-pem ca.pem cfe.solo.xml 2>&1 | head -1)"
fi
echo "digest: $("$XCRYPTO" digest cfe.firmado.xml)"

echo "== xcrypto soap sobre: the signed SOAP envelope for DGI"
"$XCRYPTO" --cert empresa.pem soap sobre cfe.firmado.xml > sobre.soap.xml
echo "SOAP envelope: $DEMO/sobre.soap.xml ($(wc -c < sobre.soap.xml) bytes)"

if [ -x "$ROOT/cli/demo_documents.sh" ]; then
  bash "$ROOT/cli/demo_documents.sh" "$XCRYPTO" "$DEMO"
fi
