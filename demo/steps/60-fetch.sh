# ---- kivo-fetch: prices through the daily cache ----------------------------------
# A dry run shows the request with the key masked; then a run against the fake stock
# price service (loopback only, inside its own network namespace) fills the day's
# cache, and a second run is answered from the cache without a request.
export TEVO_KRX_API_KEY="demo-service-key-not-real"
show "$BIN/kivo-fetch" price --tickers 005930,000660 --dry-run

FAKE="$ROOT/kivo-fetch/net_harness/with_fake_service.sh"
cat > "$SCRATCH/fetch-scenario.json" <<'JSON'
{"answers": [
 {"body_json": {"response": {"header": {"resultCode": "00", "resultMsg": "NORMAL SERVICE."}, "body": {"items": {"item": [
  {"basDt": "20261214", "srtnCd": "005930", "itmsNm": "삼성전자", "clpr": "71000", "vs": "-1500", "fltRt": "-2.07",
   "mkp": "72500", "hipr": "72800", "lopr": "70500", "trqu": "15234567", "mrktTotAmt": "423851234567890"}]}}}}},
 {"body_json": {"response": {"header": {"resultCode": "00", "resultMsg": "NORMAL SERVICE."}, "body": {"items": {"item":
  {"basDt": "20261214", "srtnCd": "000660", "itmsNm": "SK하이닉스", "clpr": "181500", "vs": "2500", "fltRt": "1.4",
   "mkp": "179000", "hipr": "182000", "lopr": "178500", "trqu": "3456789", "mrktTotAmt": "132134567890123"}}}}}}
]}
JSON

# fetch_demo LOG ARGS...: kivo-fetch against the fake; 77 means the fake cannot run here, and the
# step is skipped with the reason the harness gives
fetch_demo() {
  local log=$1 rc
  shift
  printf '\n$ kivo-fetch %s   (against the fake service)\n' "$*"
  bash "$FAKE" --log "$log" "$SCRATCH/fetch-scenario.json" -- "$BIN/kivo-fetch" "$@" 2>"$SCRATCH/fetch-err"
  rc=$?
  if [ "$rc" -eq 77 ]; then
    skip_step "against the fake service: $(sed -n 's/^with_fake_service: skipped: //p' "$SCRATCH/fetch-err")"
    return 77
  fi
  cat "$SCRATCH/fetch-err" >&2
  echo "(exit $rc; requests sent: $(grep -c '"event": "request"' "$log"))"
  [ "$rc" -eq 0 ] || FAILED=1
}

if fetch_demo "$SCRATCH/fetch-1.log" price --tickers 005930,000660; then
  show ls Stock/data/cache/KRX_OA
  fetch_demo "$SCRATCH/fetch-2.log" price --tickers 005930,000660 --format flags
  if [ "$(grep -c '"event": "request"' "$SCRATCH/fetch-2.log")" -ne 0 ]; then
    echo "demo: the second run was not served from the cache"
    FAILED=1
  fi
fi
unset TEVO_KRX_API_KEY
# ---- end of kivo-fetch ------------------------------------------------------------
