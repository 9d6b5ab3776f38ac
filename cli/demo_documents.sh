#!/usr/bin/env bash
# The document part of the demo: the inter-company envelope of the signed
# sample CFE, its digest and its QR image.
set -euo pipefail
XCRYPTO=${1:?usage: demo_documents.sh PATH-TO-xcrypto DEMO-DIR}
DEMO=${2:?usage: demo_documents.sh PATH-TO-xcrypto DEMO-DIR}
cd "$DEMO/.."
NAME=$(basename "$DEMO")

echo "== xcrypto adenda: the envelope of a CFE kept under ACEPTADS lands beside that folder"
mkdir -p "$NAME/ACEPTADS"
cp "$NAME/cfe.firmado.xml" "$NAME/ACEPTADS/E111A1234.xml"
echo "envelope: $("$XCRYPTO" adenda "$NAME/ACEPTADS/E111A1234.xml" --obs "Entrega en depósito" --notes "Pago a 30 días")"

echo "== xcrypto hash and qr"
DIGEST=$("$XCRYPTO" hash 111 A 1234 "$NAME/cfe.firmado.xml")
echo "digest of CFE 111 A 1234: $DIGEST"
URL="https://www.efactura.dgi.gub.uy/consultaQR/cfe?219999990019,111,A,1234,300.00,22/12/2026,$DIGEST"
echo "qr written: $("$XCRYPTO" qr "$URL" "$NAME/qr.bmp") ($DEMO/qr.bmp, a bitmap)"
if command -v zbarimg >/dev/null; then
  echo "zbarimg reads: $(zbarimg --raw -q "$NAME/qr.bmp" 2>/dev/null)"
fi
