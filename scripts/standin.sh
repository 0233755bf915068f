# Sourced by scripts/demo.sh and the glanboxctl test: a temporary host for
# glanboxctl made from the built pieces of BUILD_DIR.
#
#   standin_start BUILD_DIR RUN_DIR [CLOUD_ARGUMENTS...]
#     starts glanbox-cloud (its request lines go to RUN_DIR/cloud.log; the
#     extra arguments are the cloud's, e.g. --answer PATH=BODY) and
#     fills RUN_DIR/host (the stand-in bridge, signed in, its service
#     directory pointing at the cloud, and the cloud's CA bundle) and
#     RUN_DIR/lib (the library, the report program, a configuration file
#     with every log level on). Sets standin_pid, standin_base and the array
#     standin_ctl: the glanboxctl command line for that host.
#   standin_stop
#     stops the cloud (only the process standin_start started).

standin_start() {
  local build=$1 run=$2
  local host=$run/host lib=$run/lib
  mkdir -p "$host" "$lib" "$run/log"
  "$build/tools/glanboxcloud/glanbox-cloud" --host-dir "$host" "${@:3}" > "$run/cloud.log" 2>&1 &
  standin_pid=$!
  local waited
  for waited in $(seq 100); do
    grep -q '^ready ' "$run/cloud.log" 2>/dev/null && break
    kill -0 "$standin_pid" 2>/dev/null || break
    sleep 0.1
  done
  standin_base=$(sed -n 's/^ready //p' "$run/cloud.log")
  if [ -z "$standin_base" ]; then
    echo "the stand-in cloud did not start:" >&2
    cat "$run/cloud.log" >&2
    return 1
  fi
  cp "$build/bridge/full/libUiBridgeHost.so" "$host/"
  cat > "$host/bridge.ini" <<INI
client_version=12.0.1.100
client_model=KTR-DEMO
sys_version=kyos3.1
bios_region=DE
launcher_language=de-DE
device_id=5e1f4c2a-demo-4d0e-9b7a-3f2d1c0b9a88
device_id_type=UUID
account_status=1
user_id=demo-user-0001
access_token=demo-token-not-a-secret
url:com.velmar.cloud.lumidesk:cloudlumidesk=$standin_base
url:com.velmar.cloud.agreementservice:ROOT=https://agreement.velmar.example
url:com.velmar.cloud.agreementservice:AGRCONT=https://agrcont.velmar.example
INI
  cp "$build/lib/libGlanboxMsgHandle.so" "$build/lib/GlanboxDataReport" "$lib/"
  printf '[DEVICEINFO]\nLOGLEVEL=31\n' > "$lib/glanboxconfig.ini"
  printf '[SOFTWARE\\VELMAR\\VLID]\nServerCountry=DE\n' > "$run/registry.ini"
  export GLANBOX_REGISTRY_FILE=$run/registry.ini
  export no_proxy=${no_proxy:+$no_proxy,}127.0.0.1
  standin_ctl=("$build/tools/glanboxctl/glanboxctl" --library "$lib/libGlanboxMsgHandle.so"
               --host-dir "$host" --log-dir "$run/log")
}

standin_stop() {
  if [ -n "${standin_pid:-}" ]; then
    kill "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
    standin_pid=""
  fi
}
