# Sourced, not run: serving a folder with nginx on a free loopback port, for
# the demo and the benchmarks. Needs nginx and perl.
#
#   free_loopback_port           prints a port the system just handed out
#   serve_folder ROOT PORT DIR   starts nginx (its files in DIR) serving ROOT
#                                on 127.0.0.1:PORT, waits until it answers,
#                                and sets nginx_pid; the caller stops it
#   point_launchers_at ORIGIN DATA  the launchers' endpoints and data folder

# The system picks the port, the socket is closed again, and nginx takes it
# a moment later.
free_loopback_port() {
  perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1", LocalPort => 0)->sockport'
}

serve_folder() {
  local root="$1" port="$2" dir="$3"
  mkdir -p "$dir/tmp"
  cat >"$dir/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  types { application/json json; text/html html; }
  default_type application/octet-stream;
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $root;
  }
}
CONF
  "$(command -v nginx || echo /usr/sbin/nginx)" -p "$dir/" -c "$dir/nginx.conf" -e "$dir/error.log" &
  nginx_pid=$!
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    if ! kill -0 "$nginx_pid" 2>/dev/null; then
      echo "nginx did not start:" >&2
      cat "$dir/error.log" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "nginx did not answer on port $port" >&2
  return 1
}

# Points every endpoint of the launchers started afterwards at a site served
# on ORIGIN (self-update off), their data folder at DATA.
#   point_launchers_at ORIGIN DATA
point_launchers_at() {
  local origin="$1" data="$2"
  export MORVANE_LATEST_URL="$origin/latest.json" MORVANE_MANIFEST_URL="$origin/manifest.json"
  export MORVANE_NEWS_URL="$origin/news.json" MORVANE_STATUS_URL="$origin/status.json"
  export MORVANE_LAUNCHER_UPDATE_URL=off MORVANE_WEBSITE_URL="$origin/" XDG_DATA_HOME="$data"
}
