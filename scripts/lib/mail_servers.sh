# shellcheck shell=bash
# Real mail servers for end-to-end tests: a private Dovecot (POP3, plain with STLS and
# implicit TLS; USER/PASS and SASL, OAuth bearer tokens checked locally) and a private
# Postfix (SMTP, plain and implicit TLS; submission with STARTTLS and AUTH, and with
# implicit TLS and AUTH, through Dovecot's SASL; delivering into the Maildirs Dovecot
# serves) and smtp-sink, on 127.0.0.1 only, with all their state in one folder. Needs
# root (Postfix's master runs as root).
#
#   source scripts/lib/mail_servers.sh
#   mail_servers_start            # new folder under /tmp; stops itself on EXIT
#   curl "pop3://$USER1:$PASS1@127.0.0.1:$POP3_PORT/"
#
# mail_servers_start sources servers.env into the caller and exports
# CORVANE_MAIL_SERVERS (its path) for the programs the caller runs. Other programs
# read DIR/servers.env: KEY=value lines, no quoting, no spaces.
#
# Every daemon is started here and recorded in DIR/pids as "pid starttime", so a stop
# ends exactly those and their children, and never a process that merely reused a PID.

# shellcheck source-path=SCRIPTDIR source=test_certificates.sh
source "$(dirname "${BASH_SOURCE[0]}")/test_certificates.sh"

ms_domain=corvane.test  # the server certificates name mail.corvane.test too
ms_owner=corvane-mail   # owns the Maildirs, for both servers
ms_lock=/tmp/corvane-mail.lock

_ms_err() { echo "mail servers: $*" >&2; }

_ms_starttime() {  # pid -> starttime (field 22 of /proc/pid/stat); fails when gone
  local stat f
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  read -r -a f <<<"${stat##*) }"
  [[ ${f[0]} != [ZX] ]] || return 1  # a zombie has ended; only its reaping is left
  echo "${f[19]}"
}

_ms_alive() {  # pid starttime
  local now
  now=$(_ms_starttime "$1") && [[ $now == "$2" ]]
}

_ms_record() {  # dir name pid
  local t
  t=$(_ms_starttime "$3") || return 1
  echo "$2 $3 $t" >>"$1/pids"
}

# The processes of the given sessions, as "pid starttime" lines. Each daemon runs as
# a session leader (Dovecot and Postfix's master call setsid, smtp-sink runs under
# setsid) and its children inherit the session.
_ms_sessions() {  # session ids...
  local -A sids=()
  local sid file stat f
  for sid; do sids[$sid]=1; done
  for file in /proc/[0-9]*/stat; do
    { read -r stat <"$file"; } 2>/dev/null || continue
    read -r -a f <<<"${stat##*) }"
    [[ -n ${sids[${f[3]}]:-} && ${f[0]} != [ZX] ]] && echo "${stat%% *} ${f[19]}"
  done
  return 0
}

_ms_running() {  # dir: the live recorded leaders, as "pid starttime" lines
  local name pid t
  [[ -s $1/pids ]] || return 0
  while read -r name pid t; do
    _ms_alive "$pid" "$t" && echo "$pid $t"
  done <"$1/pids"
  return 0
}

# Ends the recorded daemons and everything in their sessions: SIGTERM to all at once,
# SIGKILL to whatever is left after 0.3 s (Dovecot's master on its own lingers for a
# second after its children have gone), and gives up after 10 s.
mail_servers_stop() {  # dir
  local dir=${1:-${MAIL_SERVERS_DIR:-}} pid t now signal left
  [[ -n $dir && ( -s $dir/pids || -f $dir/dovecot.conf ) ]] || return 0
  local -a leaders=()
  local -A signalled=()
  while read -r pid t; do
    [[ -n $pid ]] || continue
    leaders+=("$pid")
    kill -TERM "$pid" 2>/dev/null
    signalled[$pid.$t]=TERM
  done <<<"$(_ms_running "$dir"; _ms_strays "$dir")"
  # The clock starts once they are signalled: looking for strays takes a while.
  local begin=${EPOCHREALTIME/./}
  while ((${#leaders[@]})); do
    now=${EPOCHREALTIME/./}
    signal=TERM
    ((now - begin < 300000)) || signal=KILL
    left=
    while read -r pid t; do
      [[ -n $pid ]] || continue
      left=1
      [[ ${signalled[$pid.$t]:-} == "$signal" ]] && continue
      kill -"$signal" "$pid" 2>/dev/null
      signalled[$pid.$t]=$signal
    done <<<"$(_ms_sessions "${leaders[@]}")"
    [[ -n $left ]] || break
    ((now - begin < 10000000)) || { _ms_err "processes of $dir outlived SIGKILL"; break; }
    sleep 0.02
  done
  [[ -e $dir/pids ]] && mv -f "$dir/pids" "$dir/pids.stopped"
  return 0
}

# Daemons of the folder that were never recorded (a start cut short between
# launching one and reading its PID file): Dovecot names its configuration on its
# command line, Postfix's master works in the folder's spool.
# Without a fork per process: on a busy machine that took seconds.
_ms_strays() {  # dir -> "pid starttime" lines
  local proc pid stat f args
  for proc in /proc/[0-9]*; do
    pid=${proc#/proc/}
    { mapfile -d '' args <"$proc/cmdline"; } 2>/dev/null || continue
    if [[ " ${args[*]} " == *" -c $1/dovecot.conf "* || $proc/cwd -ef $1/spool ]]; then
      { read -r stat <"$proc/stat"; } 2>/dev/null || continue
      read -r -a f <<<"${stat##*) }"
      # Only session leaders: the rest go with their sessions.
      [[ ${f[3]} == "$pid" && ${f[0]} != [ZX] ]] && echo "$pid ${f[19]}"
    fi
  done
  return 0
}

# Ports: free ones below the kernel's ephemeral range (so no outgoing connection
# takes one meanwhile), from a random start. The caller holds $ms_lock until they are
# bound, so parallel starts never pick the same.
_ms_free_ports() {  # count -> ports, one a line
  local -A used=()
  local _sl local_addr p n=$1
  while read -r _sl local_addr _; do
    used[$((16#${local_addr##*:}))]=1
  done < <(tail -q -n +2 /proc/net/tcp /proc/net/tcp6 2>/dev/null)
  for ((p = 20000 + RANDOM % 12000; n > 0 && p < 32768; p++)); do
    [[ -z ${used[$p]:-} ]] && { echo "$p"; n=$((n - 1)); }
  done
  ((n == 0))
}

_ms_listening() {  # ports... : all listen on 127.0.0.1
  local -A up=()
  local _sl local_addr _rem state port
  while read -r _sl local_addr _rem state _; do
    [[ $state == 0A ]] && up[$((16#${local_addr##*:}))]=1
  done < <(tail -q -n +2 /proc/net/tcp)
  for port; do [[ -n ${up[$port]:-} ]] || return 1; done
}

_ms_wait_listening() {  # ports...
  local i
  for ((i = 0; i < 500; i++)); do  # 10 s
    _ms_listening "$@" && return 0
    sleep 0.02
  done
  return 1
}

_ms_wait_file() {  # file: until it is not empty, at most 5 s
  local i
  for ((i = 0; i < 250; i++)); do
    [[ -s $1 ]] && return 0
    sleep 0.02
  done
  return 1
}

_ms_tail() {  # files...
  local f
  for f; do
    [[ -s $f ]] || continue
    echo "--- $f" >&2
    tail -n 20 "$f" >&2
  done
}

_ms_owner_ids() {  # -> "uid gid"; makes the system user on first use
  if ! getent passwd "$ms_owner" >/dev/null; then
    useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
      "$ms_owner" 2>/dev/null || getent passwd "$ms_owner" >/dev/null || return 1
  fi
  echo "$(id -u "$ms_owner") $(id -g "$ms_owner")"
}

_ms_dovecot_config() {  # dir uid gid pop3 pop3s
  local d=$1
  mkdir -p "$d/dovecot/run" "$d/dovecot/state" || return 1
  cat >"$d/dovecot.conf" <<EOF
instance_name = ${d##*/}
base_dir = $d/dovecot/run
state_dir = $d/dovecot/state
log_path = $d/dovecot.log
protocols = pop3
listen = 127.0.0.1
ssl = yes
ssl_cert = <$d/tls/trusted.pem
ssl_key = <$d/tls/trusted.key
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = no
auth_mechanisms = plain login xoauth2 oauthbearer
auth_failure_delay = 0
first_valid_uid = $2
last_valid_uid = $2
mail_location = maildir:$d/mail/%u/Maildir
passdb {
  driver = passwd-file
  mechanisms = plain login
  args = scheme=PLAIN username_format=%u $d/dovecot/users
}
# Bearer tokens: JWTs signed with the key in dovecot/keys, checked without a network.
passdb {
  driver = oauth2
  mechanisms = xoauth2 oauthbearer
  args = $d/dovecot/oauth2.conf
}
userdb {
  driver = passwd-file
  args = username_format=%u $d/dovecot/users
}
protocol pop3 {
  # Messages go out byte for byte: no client workarounds rewrite them.
  pop3_client_workarounds =
  # The load tests keep hundreds of sessions of one user open at once.
  mail_max_userip_connections = 1000
}
service pop3-login {
  inet_listener pop3 {
    port = $4
  }
  inet_listener pop3s {
    port = $5
    ssl = yes
  }
  # Pre-forked and reused: a session costs a few milliseconds, not a fork.
  service_count = 0
  process_min_avail = 2
}
service auth {
  # Postfix's SASL: its smtpd runs as postfix.
  unix_listener smtp-auth {
    mode = 0600
    user = postfix
  }
}
service anvil {
  # No growing delay after failed logins: tests fail logins on purpose.
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
EOF
  cat >"$d/dovecot/oauth2.conf" <<EOF
introspection_mode = local
local_validation_key_dict = fs:posix:prefix=$d/dovecot/keys/
username_attribute = sub
EOF
}

_ms_postfix_config() {  # dir uid gid smtp smtps submission submissions
  local d=$1 p=$1/postfix u
  mkdir -p "$p" "$d/spool" "$d/data" || return 1
  chown postfix "$d/data" || return 1
  cat >"$p/main.cf" <<EOF
compatibility_level = 3.6
queue_directory = $d/spool
data_directory = $d/data
maillog_file = $d/postfix.log
maillog_file_prefixes = $d
myhostname = mail.$ms_domain
mydomain = $ms_domain
myorigin = \$myhostname
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
smtputf8_enable = no
biff = no

# Nothing is delivered locally or relayed: the test domain is the only destination.
mydestination =
local_recipient_maps =
local_transport = error:local delivery is disabled
alias_maps =
alias_database =
default_transport = error:relaying is disabled
relay_transport = error:relaying is disabled
virtual_mailbox_domains = $ms_domain
virtual_mailbox_base = $d/mail
virtual_mailbox_maps = texthash:$p/mailboxes
virtual_uid_maps = static:$2
virtual_gid_maps = static:$3
virtual_minimum_uid = 1
message_size_limit = 104857600
mailbox_size_limit = 0
virtual_mailbox_limit = 0

# Bodies arrive byte for byte: no header rewriting, no added headers, no conversion.
local_header_rewrite_clients =
always_add_missing_headers = no
disable_mime_output_conversion = yes
append_dot_mydomain = no

smtpd_banner = \$myhostname ESMTP
smtpd_peername_lookup = no
smtpd_delay_reject = no
smtpd_helo_required = no
smtpd_client_restrictions =
smtpd_helo_restrictions =
smtpd_relay_restrictions = reject_unauth_destination
smtpd_sender_restrictions = check_sender_access texthash:$p/senders
smtpd_recipient_restrictions = check_recipient_access texthash:$p/recipients
smtpd_error_sleep_time = 0
smtpd_soft_error_limit = 1000
smtpd_hard_error_limit = 1000
in_flow_delay = 0
smtpd_tls_security_level = none
smtpd_tls_cert_file = $d/tls/trusted.pem
smtpd_tls_key_file = $d/tls/trusted.key
# Only the submission ports turn AUTH on.
smtpd_sasl_type = dovecot
smtpd_sasl_path = $d/dovecot/run/smtp-auth
EOF
  cat >"$p/master.cf" <<EOF
127.0.0.1:$4 inet n - n - - smtpd
127.0.0.1:$5 inet n - n - - smtpd
  -o smtpd_tls_wrappermode=yes
  -o smtpd_tls_security_level=encrypt
127.0.0.1:$6 inet n - n - - smtpd
  -o smtpd_tls_security_level=encrypt
  -o smtpd_tls_auth_only=yes
  -o smtpd_sasl_auth_enable=yes
  -o smtpd_relay_restrictions=permit_sasl_authenticated,reject
127.0.0.1:$7 inet n - n - - smtpd
  -o smtpd_tls_wrappermode=yes
  -o smtpd_tls_security_level=encrypt
  -o smtpd_sasl_auth_enable=yes
  -o smtpd_relay_restrictions=permit_sasl_authenticated,reject
cleanup   unix n - n - 0 cleanup
qmgr      unix n - n 300 1 qmgr
tlsmgr    unix - - n 1000? 1 tlsmgr
rewrite   unix - - n - - trivial-rewrite
bounce    unix - - n - 0 bounce
defer     unix - - n - 0 bounce
trace     unix - - n - 0 bounce
verify    unix - - n - 1 verify
flush     unix n - n 1000? 0 flush
proxymap  unix - - n - - proxymap
showq     unix n - n - - showq
error     unix - - n - - error
retry     unix - - n - - error
discard   unix - - n - - discard
virtual   unix - n n - - virtual
anvil     unix - - n - 1 anvil
scache    unix - - n - 1 scache
postlog   unix-dgram n - n - 1 postlogd
EOF
  for u in "${ms_users[@]}" "$ms_oauth_user"; do echo "$u@$ms_domain $u/Maildir/"; done >"$p/mailboxes"
  echo "refused@$ms_domain 550 5.7.1 refused for tests" >"$p/recipients"
  echo "refused-sender@$ms_domain 553 5.7.1 refused for tests" >"$p/senders"
  # Postfix stalls on every command while main.cf looks freshly written.
  touch -d '-1 min' "$p"/*
}

_ms_launch_sink() {  # dir name envfile [smtp-sink options...]
  local d=$1 name=$2 env=$3 port pid=
  shift 3
  port=$(_ms_free_ports 1) || { _ms_err "no free port"; return 1; }
  # setsid forks when it leads a process group (a shell with job control): the sink
  # names its own PID.
  rm -f "$d/sink-$name.pid"
  # shellcheck disable=SC2016  # expanded by that sh
  setsid sh -c 'echo $$ >"$0" && exec "$@"' "$d/sink-$name.pid" smtp-sink -4 -u postfix "$@" \
    "127.0.0.1:$port" 1024 >>"$d/sink-$name.log" 2>&1 </dev/null {ms_lock_fd}>&- &
  _ms_wait_file "$d/sink-$name.pid" && pid=$(<"$d/sink-$name.pid")
  if [[ -z $pid ]] || ! _ms_record "$d" "sink-$name" "$pid"; then
    _ms_err "smtp-sink $name did not start"
    _ms_tail "$d/sink-$name.log"
    return 1
  fi
  _ms_wait_listening "$port" || { _ms_err "smtp-sink $name does not listen"; _ms_tail "$d/sink-$name.log"; return 1; }
  echo "$name=$port" >>"$env"
}

_ms_checks() {
  local c
  if [[ $(id -u) != 0 ]]; then _ms_err "must run as root (Postfix's master needs it)"; return 1; fi
  for c in dovecot postfix smtp-sink openssl basenc setsid flock; do
    command -v "$c" >/dev/null || { _ms_err "$c not found (scripts/install-deps.sh installs it)"; return 1; }
  done
}

ms_users=(u1 u2 u3 u4)
ms_passwords=(p1 p2 p3 p4)
ms_oauth_user=o1  # logs in with a bearer token only

# A fresh HS256 key where Dovecot looks it up (no "azp" or "kid" in the token: the
# defaults), and two tokens for the oauth user, valid for a week: one signed with that
# key and one with another. Prints OAUTH_TOKEN= and OAUTH_BAD_TOKEN= lines. openssl
# rather than python3, whose start alone takes a second on a busy machine; and made
# while Postfix starts.
_ms_oauth_tokens() {  # dir
  local key signed
  _ms_b64url() { basenc --base64url -w 0 | tr -d =; }
  _ms_hs256() { printf %s "$signed" | openssl dgst -sha256 -mac HMAC -macopt "hexkey:$1" -binary | _ms_b64url; }
  key=$(openssl rand -base64 32) && mkdir -p "$1/dovecot/keys/default/HS256" &&
    printf %s "$key" >"$1/dovecot/keys/default/HS256/default" || return 1
  signed=$(printf '{"alg":"HS256","typ":"JWT"}' | _ms_b64url).$(printf '{"sub":"%s","iat":%d,"exp":%d}' \
    "$ms_oauth_user" "$EPOCHSECONDS" $((EPOCHSECONDS + 7 * 86400)) | _ms_b64url)
  echo "OAUTH_TOKEN=$signed.$(_ms_hs256 "$(base64 -d <<<"$key" | od -A n -v -t x1 | tr -d ' \n')")"
  echo "OAUTH_BAD_TOKEN=$signed.$(_ms_hs256 "$(openssl rand -hex 32)")"
}

# Starts both servers and the plain sink in dir (made when not given) and writes
# dir/servers.env. Prints one summary line; on failure the log tails, after ending
# what had started.
_ms_up() {  # [dir]
  local d=${1:-} ids uid gid ports env i user secret tokens started pop3 pop3s smtp smtps submission submissions
  _ms_checks || return 1
  started=$(date +%s%N)
  if [[ -z $d ]]; then
    d=$(mktemp -d /tmp/corvane-mail.XXXXXX) || return 1
  fi
  mkdir -p "$d" && d=$(cd "$d" && pwd) || return 1
  if [[ ! $d =~ ^[A-Za-z0-9/._-]+$ || ${#d} -gt 60 ]]; then
    _ms_err "$d: the folder needs a short plain path (unix socket paths are limited)"
    return 1
  fi
  if [[ -n $(_ms_running "$d") ]]; then
    _ms_err "$d: servers already running there"
    return 1
  fi
  chmod 755 "$d" || return 1
  ids=$(_ms_owner_ids) || { _ms_err "cannot make the user $ms_owner"; return 1; }
  read -r uid gid <<<"$ids"
  test_certificates "$d/tls" || { _ms_err "test certificates"; _ms_tail "$d/tls/openssl.log"; return 1; }

  mkdir -p "$d/mail" "$d/dovecot" || return 1
  : >"$d/dovecot/users"
  for ((i = 0; i <= ${#ms_users[@]}; i++)); do
    user=${ms_users[i]:-$ms_oauth_user} secret='{CRYPT}!'  # a password nothing matches
    [[ -n ${ms_passwords[i]:-} ]] && secret="{PLAIN}${ms_passwords[i]}"
    echo "$user:$secret:$uid:$gid::$d/mail/$user::" >>"$d/dovecot/users"
    install -d -o "$uid" -g "$gid" -m 700 "$d/mail/$user" "$d/mail/$user/Maildir" \
      "$d/mail/$user/Maildir/"{cur,new,tmp} || return 1
  done
  _ms_oauth_tokens "$d" >"$d/tokens" &
  tokens=$!

  exec {ms_lock_fd}>"$ms_lock"
  flock -w 60 "$ms_lock_fd" || { _ms_err "$ms_lock stays locked"; exec {ms_lock_fd}>&-; return 1; }
  if ! ports=$(_ms_free_ports 6); then
    _ms_err "no free ports"
    exec {ms_lock_fd}>&-
    return 1
  fi
  { read -r pop3 && read -r pop3s && read -r smtp && read -r smtps && read -r submission && read -r submissions; } <<<"$ports"
  if ! _ms_dovecot_config "$d" "$uid" "$gid" "$pop3" "$pop3s" ||
    ! _ms_postfix_config "$d" "$uid" "$gid" "$smtp" "$smtps" "$submission" "$submissions"; then
    exec {ms_lock_fd}>&-
    return 1
  fi

  env=$d/servers.env.new
  cat >"$env" <<EOF
POP3_PORT=$pop3
POP3S_PORT=$pop3s
SMTP_PORT=$smtp
SMTPS_PORT=$smtps
SUBMISSION_PORT=$submission
SUBMISSIONS_PORT=$submissions
CA_FILE=$d/tls/ca.pem
MAIL_DOMAIN=$ms_domain
$(for ((i = 0; i < ${#ms_users[@]}; i++)); do printf 'USER%d=%s\nPASS%d=%s\n' $((i + 1)) "${ms_users[i]}" $((i + 1)) "${ms_passwords[i]}"; done)
MAILDIR_ROOT=$d/mail
REFUSED_RCPT=refused@$ms_domain
REFUSED_SENDER=refused-sender@$ms_domain
OAUTH_USER=$ms_oauth_user
MAIL_SERVERS_DIR=$d
EOF

  local ok=1 pid
  # A folder used before keeps its old PID files, which would pass for the new ones.
  rm -f "$d/dovecot/run/master.pid" "$d/spool/pid/master.pid"
  # Dovecot's master writes its PID file after the launcher has returned.
  if dovecot -c "$d/dovecot.conf" >"$d/dovecot.start.log" 2>&1 </dev/null {ms_lock_fd}>&- &&
    _ms_wait_file "$d/dovecot/run/master.pid" &&
    pid=$(<"$d/dovecot/run/master.pid") && _ms_record "$d" dovecot "$pid"; then :; else
    _ms_err "Dovecot did not start"
    ok=
  fi
  if [[ -n $ok ]]; then
    if postfix -c "$d/postfix" start >"$d/postfix.start.log" 2>&1 </dev/null {ms_lock_fd}>&- &&
      pid=$(tr -dc 0-9 <"$d/spool/pid/master.pid") && _ms_record "$d" postfix "$pid"; then :; else
      _ms_err "Postfix did not start"
      ok=
    fi
  fi
  [[ -n $ok ]] && { _ms_launch_sink "$d" SINK_PORT "$env" || ok=; }
  if [[ -n $ok ]] && ! _ms_wait_listening "$pop3" "$pop3s" "$smtp" "$smtps" "$submission" "$submissions"; then
    _ms_err "the servers do not listen on 127.0.0.1:$pop3,$pop3s,$smtp,$smtps,$submission,$submissions"
    ok=
  fi
  exec {ms_lock_fd}>&-
  { wait "$tokens" && cat "$d/tokens" >>"$env"; } || { _ms_err "no OAuth tokens"; ok=; }
  if [[ -z $ok ]]; then
    _ms_tail "$d/dovecot.start.log" "$d/dovecot.log" "$d/postfix.start.log" "$d/postfix.log"
    mail_servers_stop "$d"
    return 1
  fi
  mv -f "$env" "$d/servers.env"
  printf 'mail servers in %s: pop3 %s, pop3s %s, smtp %s, smtps %s, submission %s, submissions %s, sink %s (%d ms)\n' \
    "$d" "$pop3" "$pop3s" "$smtp" "$smtps" "$submission" "$submissions" "$(sed -n 's/^SINK_PORT=//p' "$d/servers.env")" $((($(date +%s%N) - started) / 1000000))
}

# The library entry: starts the servers, sources servers.env, exports
# CORVANE_MAIL_SERVERS and stops them when the shell exits (after any EXIT trap set
# before). A trap set later replaces that: call mail_servers_stop from it.
mail_servers_start() {  # [dir]
  local d=${1:-} prev
  [[ -n $d ]] || d=$(mktemp -d /tmp/corvane-mail.XXXXXX) || return 1
  prev=$(trap -p EXIT)
  # shellcheck disable=SC2064  # the folder is fixed now
  if [[ -n $prev ]]; then
    eval "set -- ${prev#trap -- }"
    trap "mail_servers_stop $(printf %q "$d"); $1" EXIT
  else
    trap "mail_servers_stop $(printf %q "$d")" EXIT
  fi
  # Without these a signal would end the shell without running the EXIT trap.
  [[ -n $(trap -p INT) ]] || trap 'exit 130' INT
  [[ -n $(trap -p TERM) ]] || trap 'exit 143' TERM
  _ms_up "$d" || return 1
  set -a
  # shellcheck disable=SC1091
  source "$d/servers.env"
  set +a
  export CORVANE_MAIL_SERVERS=$d/servers.env
}

# Puts file byte for byte into user's Maildir/new, as the user Postfix delivers as.
mail_servers_deliver() {  # dir user file
  local d=$1 user=$2 file=$3 box name entry f
  box=$d/mail/$user/Maildir
  entry=$(awk -F: -v u="$user" '$1 == u { print; exit }' "$d/dovecot/users" 2>/dev/null)
  [[ -n $entry ]] || { _ms_err "$user: no such user in $d"; return 1; }
  IFS=: read -r -a f <<<"$entry"
  [[ -f $file ]] || { _ms_err "$file: no such file"; return 1; }
  name=$(date +%s.%N).P$$R$RANDOM.corvane
  install -o "${f[2]}" -g "${f[3]}" -m 600 "$file" "$box/tmp/$name" && mv "$box/tmp/$name" "$box/new/$name"
}

# Starts another smtp-sink with the given options on a fresh port, recorded as
# name=port in servers.env and stopped with the rest.
mail_servers_sink() {  # dir name [smtp-sink options...]
  local d=$1 name=$2 status
  shift 2
  [[ -s $d/servers.env ]] || { _ms_err "$d: no servers started there"; return 1; }
  [[ $name =~ ^[A-Z][A-Z0-9_]*$ ]] || { _ms_err "$name: not a variable name"; return 1; }
  exec {ms_lock_fd}>"$ms_lock"
  flock -w 60 "$ms_lock_fd"
  _ms_launch_sink "$d" "$name" "$d/servers.env" "$@"
  status=$?
  exec {ms_lock_fd}>&-
  ((status == 0)) && printf -v "$name" %s "$(sed -n "s/^$name=//p" "$d/servers.env")"
  return $status
}
