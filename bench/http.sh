#!/usr/bin/env bash
# The web server under load, next to nginx serving the same file in the same run:
# wrk with 50 connections for 10 s against GET /api/health and a 100 KiB file.
# Prints requests per second, p99 latency and peak RSS. Target: the file at no less
# than half of nginx's requests per second.
# Usage: bench/http.sh [build dir]   (needs the build's tests/harness_http; installs wrk and nginx)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
harness=$build/tests/harness_http
duration=${BENCH_DURATION:-10s}
connections=50
threads=4
# Its own tools, installed when missing (as root or through sudo).
bash "$here/scripts/packages.sh" wrk nginx-light
[[ -x $harness ]] || { echo "http bench: build $harness first (bash scripts/build.sh test)" >&2; exit 1; }

work=$(mktemp -d /tmp/valdrin-bench-http.XXXXXX)
server_pid=""
nginx_pid=""
cleanup() {
  local rc=$?
  set +e
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT

mkdir -p "$work/site/assets" "$work/nginx"
head -c 102400 /dev/urandom >"$work/site/assets/file.bin"
echo '<!doctype html><title>bench</title>' >"$work/site/index.html"
chmod -R a+rX "$work"

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Peak resident memory of a process and its children, in KiB.
peak_rss_kib() {
  local total=0 pid
  for pid in "$1" $(pgrep -P "$1" || true); do
    local hwm
    hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    total=$((total + ${hwm:-0}))
  done
  echo "$total"
}

# "<requests per second> <p99>" from one wrk run.
run_wrk() {
  local out
  out=$(wrk -t"$threads" -c"$connections" -d"$duration" --latency "$1")
  if grep -q "Non-2xx" <<<"$out"; then
    echo "http bench: non-2xx answers from $1" >&2
    echo "$out" >&2
    exit 1
  fi
  echo "$(awk '/^Requests\/sec:/ {print $2}' <<<"$out") $(awk '$1 == "99%" {print $2}' <<<"$out")"
}

# Our server: the web application on 127.0.0.1 and a port the system chooses. It
# runs until its standard input closes, which this script holds open.
mkfifo "$work/server.in"
"$harness" serve "$work/site" --host 127.0.0.1 --port 0 <"$work/server.in" >"$work/server.out" &
server_pid=$!
exec {server_in}>"$work/server.in"
for _ in $(seq 100); do
  [[ -s $work/server.out ]] && break
  sleep 0.05
done
read -r word port <"$work/server.out" || true
[[ ${word:-} == PORT ]] || { echo "http bench: server did not start: $(cat "$work/server.out")" >&2; exit 1; }

# nginx with Debian's default settings, on loopback and a free port.
nport=$(free_port)
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 768; }
http {
  sendfile on;
  tcp_nopush on;
  types_hash_max_size 2048;
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log $work/nginx/access.log;
  gzip on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nport;
    root $work/site;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
for _ in $(seq 50); do
  curl -fs -o /dev/null "http://127.0.0.1:$nport/assets/file.bin" && break
  sleep 0.1
done
curl -fs -o /dev/null "http://127.0.0.1:$port/assets/file.bin"

read -r health_rps health_p99 < <(run_wrk "http://127.0.0.1:$port/api/health")
read -r file_rps file_p99 < <(run_wrk "http://127.0.0.1:$port/assets/file.bin")
server_rss=$(peak_rss_kib "$server_pid")
read -r nginx_rps nginx_p99 < <(run_wrk "http://127.0.0.1:$nport/assets/file.bin")
nginx_rss=$(peak_rss_kib "$nginx_pid")

ratio=$(awk -v a="$file_rps" -v b="$nginx_rps" 'BEGIN { printf "%.0f", 100 * a / b }')
printf '%-34s %14s %10s %14s\n' "http bench ($connections connections, $duration)" "requests/s" "p99" "peak RSS"
printf '%-34s %14s %10s %11s KiB\n' "valdrin GET /api/health" "$health_rps" "$health_p99" "-"
printf '%-34s %14s %10s %11s KiB\n' "valdrin GET 100 KiB file" "$file_rps" "$file_p99" "$server_rss"
printf '%-34s %14s %10s %11s KiB\n' "nginx GET 100 KiB file" "$nginx_rps" "$nginx_p99" "$nginx_rss"
printf 'static file: %s %% of nginx (target: at least 50 %%)\n' "$ratio"
[[ $ratio -ge 50 ]] || { echo "http bench: below target" >&2; exit 1; }
