#!/usr/bin/env bash
# The whole `xcrypto sign --output-dir` command over 90 files of 100 CFEs
# (reading, signing, writing each file whole), with one job pinned to one CPU
# and with JOBS jobs pinned to JOBS CPUs: the ratio of the times is the
# command's scaling (the goal is at least 0.8 x JOBS). Each point is the best
# of three runs. A throwaway certificate (TEST ONLY) is made in a scratch
# folder.
#
#   sign_batch.sh XCRYPTO [JOBS] [FIRST_CPU]   (default 4 jobs from CPU 0)
set -euo pipefail
XCRYPTO=$(realpath "${1:?usage: sign_batch.sh XCRYPTO [JOBS] [FIRST_CPU]}")
JOBS=${2:-4}
FIRST=${3:-0}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
export XCRYPTO_PASSWORD="bench-$$-$RANDOM"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj "/C=UY/O=CA/CN=CA DE PRUEBA" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout empresa.key -out empresa.csr \
  -subj "/C=UY/O=Empresa (PRUEBA)/serialNumber=RUC214563210012/CN=CERTIFICADO DE PRUEBA" 2>/dev/null
openssl x509 -req -in empresa.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -out empresa.crt 2>/dev/null
openssl pkcs12 -export -in empresa.crt -inkey empresa.key -out empresa.pfx -passout env:XCRYPTO_PASSWORD
"$XCRYPTO" makecert empresa >/dev/null

# One CFE of about 3 KB, in canonical form as the composer writes it.
item='<Item><NroLinDet>1</NroLinDet><IndFact>3</IndFact><NomItem>Cafe molido de especialidad</NomItem><Cantidad>1</Cantidad><UniMed>kg</UniMed><PrecioUnitario>83.33</PrecioUnitario><MontoItem>83.33</MontoItem></Item>'
items=$(for _ in $(seq 12); do printf '%s' "$item"; done)
mkdir in
for f in $(seq -w 1 90); do
  {
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<EnvioCFE version="1.0"><Caratula version="1.0"><RutReceptor>219999830019</RutReceptor></Caratula>\n'
    for n in $(seq 1 100); do
      printf '<CFE version="1.0"><eFact><Encabezado><IdDoc><TipoCFE>111</TipoCFE><Serie>A</Serie><Nro>%d</Nro><FchEmis>2026-12-22</FchEmis></IdDoc><Emisor><RUCEmisor>214563210012</RUCEmisor><RznSoc>Empresa S.A.</RznSoc></Emisor><Totales><TpoMoneda>UYU</TpoMoneda><MntTotal>1220.00</MntTotal><CantLinDet>12</CantLinDet><MntPagar>1220.00</MntPagar></Totales></Encabezado><Detalle>%s</Detalle></eFact></CFE>\n' "$((10#$f * 100 + n))" "$items"
    done
    printf '</EnvioCFE>'
  } >"in/f$f.xml"
done

# best JOBS CPUS: the least wall time of three runs, in seconds.
best() {
  local least=""
  for _ in 1 2 3; do
    rm -rf out
    local start end
    start=$(date +%s.%N)
    taskset -c "$2" "$XCRYPTO" --cert empresa.pem sign --jobs "$1" --output-dir out in/*.xml >/dev/null
    end=$(date +%s.%N)
    least=$(echo "$start $end ${least:-1e9}" | awk '{t = $2 - $1; print (t < $3 ? t : $3)}')
  done
  echo "$least"
}
one=$(best 1 "$FIRST")
many=$(best "$JOBS" "$FIRST-$((FIRST + JOBS - 1))")
echo "$one $many $JOBS" | awk '{printf "sign --output-dir, 90 files of 100 CFEs: 1 job %.3f s, %d jobs %.3f s: %.2fx, %.2f x the jobs (goal 0.80)\n", $1, $3, $2, $1 / $2, $1 / $2 / $3}'
