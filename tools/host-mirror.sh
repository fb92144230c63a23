# Sourced by the scripts that make Debian roots with debootstrap.
# host_mirror: the Debian mirror the host's apt uses (deb822 sources or the
# classic list); it serves every release.
host_mirror() {
  local uri
  uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null)
  [[ -z "$uri" ]] && uri=$(awk '$1 == "deb" && $0 !~ /security/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null)
  echo "$uri"
}
