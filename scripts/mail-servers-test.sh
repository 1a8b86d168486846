#!/usr/bin/env bash
# Self-test of the private mail servers (scripts/lib/mail_servers.sh) with curl as
# the client: POP3 and SMTP, plain and implicit TLS, delivery byte for byte, the
# configured refusals, fixtures, sinks, and a stop that leaves nothing behind.
# KEEP=1 keeps the folder (configuration, logs, mail).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib/mail_servers.sh
source "$here/lib/mail_servers.sh"

passed=0 failed=0
check() {  # what command...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1)); echo "ok - $what"
  else
    failed=$((failed + 1)); echo "not ok - $what"
  fi
}

dir=$(mktemp -d /tmp/corvane-mail.XXXXXX) || exit 2
cleanup() { [[ -n ${KEEP:-} ]] || ((failed)) || rm -rf "$dir"; }
trap cleanup EXIT
mail_servers_start "$dir" || { failed=1; echo "not ok - the servers start"; exit 1; }
cli=$here/mail-servers.sh
work=$dir/test
mkdir -p "$work"
c=(curl -sS -m 10)
pop3=pop3://$USER1:$PASS1@127.0.0.1:$POP3_PORT
pop3s=pop3s://$USER1:$PASS1@localhost:$POP3S_PORT
send=(--mail-from a@example.test --mail-rcpt "$USER1@$MAIL_DOMAIN")

# Lines with leading dots (SMTP and POP3 stuff them) and every byte from 128 to 255.
high=$(printf '\\0%03o' {128..255})
message() {  # subject
  printf 'From: a@example.test\r\nTo: %s@%s\r\nSubject: %s\r\n\r\n.\r\n..two\r\n.one\r\n' "$USER1" "$MAIL_DOMAIN" "$1"
  printf '%b\r\nend\r\n' "$high"
}

empty() { [[ -z $("$@") ]]; }
lists() {  # count curl-arguments...: a POP3 LIST that succeeds with count messages
  local count=$1 out
  shift
  out=$("${c[@]}" "$@") && [[ $(grep -c '^[0-9]' <<<"$out") == "$count" ]]
}
fails() { ! "$@" 2>/dev/null; }

in_mailbox() {  # user count: the user's Maildir holds count messages within 5 s
  local i
  for ((i = 0; i < 250; i++)); do
    (($(find "$MAILDIR_ROOT/$1/Maildir/new" "$MAILDIR_ROOT/$1/Maildir/cur" -type f | wc -l) >= $2)) && return 0
    sleep 0.02
  done
  return 1
}

ends_with() {  # file tail: file's last bytes are exactly those of tail
  local size
  size=$(stat -c %s "$2") && tail -c "$size" "$1" | cmp -s - "$2"
}

# The first reply after the command line that starts with command in a curl -v
# trace of a session, matched against a pattern.
replies() {  # command pattern curl-arguments...
  local command=$1 pattern=$2 reply
  shift 2
  reply=$("${c[@]}" -v "$@" 2>&1 | tr -d '\r' |
    awk -v cmd="> $command" 'index($0, cmd) == 1 { seen = 1; next } seen && /^< / { print substr($0, 3); exit }')
  # shellcheck disable=SC2053
  [[ $reply == $pattern ]] || { echo "    got: ${reply:-nothing}"; return 1; }
}

check "POP3 LIST of an empty mailbox" lists 0 "$pop3/"
check "POP3S LIST with the test CA for localhost" lists 0 --cacert "$CA_FILE" "$pop3s/"

message plain >"$work/plain.eml"
message tls >"$work/tls.eml"
check "SMTP accepts a message" "${c[@]}" "smtp://127.0.0.1:$SMTP_PORT" "${send[@]}" -T "$work/plain.eml"
check "SMTPS accepts a message" "${c[@]}" --cacert "$CA_FILE" "smtps://localhost:$SMTPS_PORT" "${send[@]}" \
  -T "$work/tls.eml"
check "both messages are delivered to $USER1" in_mailbox "$USER1" 2
check "POP3S LIST shows them" lists 2 --cacert "$CA_FILE" "$pop3s/"
# Postfix delivers in either order: each retrieved message is matched by subject.
for n in 1 2; do "${c[@]}" "$pop3/$n" -o "$work/got$n"; done
for kind in plain tls; do
  got=$(grep -l "^Subject: $kind" "$work"/got[12] | head -1)
  check "the $kind message arrives byte for byte after the added headers" ends_with "${got:-/dev/null}" \
    "$work/$kind.eml"
done

smtp=smtp://127.0.0.1:$SMTP_PORT
check "RCPT TO REFUSED_RCPT gets 550" replies "RCPT TO" "550 *" "$smtp" --mail-from a@example.test \
  --mail-rcpt "$REFUSED_RCPT" -T "$work/plain.eml"
check "MAIL FROM REFUSED_SENDER gets 553" replies "MAIL FROM" "553 *" "$smtp" --mail-from "$REFUSED_SENDER" \
  --mail-rcpt "$USER1@$MAIL_DOMAIN" -T "$work/plain.eml"
check "relaying to another domain is refused" replies "RCPT TO" "5* Relay access denied" "$smtp" \
  --mail-from a@example.test --mail-rcpt someone@example.test -T "$work/plain.eml"

message fixture >"$work/fixture.eml"
bash "$cli" deliver "$dir" "$USER2" "$work/fixture.eml"
"${c[@]}" "pop3://$USER2:$PASS2@127.0.0.1:$POP3_PORT/1" -o "$work/fixture.got"
check "a delivered fixture comes back from RETR byte for byte" cmp -s "$work/fixture.got" "$work/fixture.eml"
check "deliver refuses an unknown user" fails bash "$cli" deliver "$dir" nobody "$work/fixture.eml"

check "the sink accepts a message" "${c[@]}" "smtp://127.0.0.1:$SINK_PORT" "${send[@]}" -T "$work/plain.eml"
bash "$cli" sink "$dir" NO_RCPT_PORT -f rcpt
port=$(sed -n 's/^NO_RCPT_PORT=//p' "$dir/servers.env")
check "a sink started with -f rcpt refuses RCPT" replies "RCPT TO" "5*" "smtp://127.0.0.1:${port:-1}" \
  "${send[@]}" -T "$work/plain.eml"

mapfile -t instance < <(_ms_running "$dir" | cut -d' ' -f1)
check "four daemons are recorded (Dovecot, Postfix, two sinks)" test "${#instance[@]}" -eq 4
ports=("$POP3_PORT" "$POP3S_PORT" "$SMTP_PORT" "$SMTPS_PORT" "$SINK_PORT" "$port")
check "stop succeeds" bash "$cli" stop "$dir"
check "no process of the instance is left" empty _ms_sessions "${instance[@]}"
check "no port is left listening" empty bash -c "grep -E ':($(IFS='|'; echo "${ports[*]}")) 00000000:0000 0A' /proc/net/tcp"
check "a second stop is harmless" bash "$cli" stop "$dir"

echo "$passed passed, $failed failed"
((failed == 0)) || { echo "logs kept in $dir"; exit 1; }
