#!/usr/bin/env bash
# The Group Policy templates: each file well-formed and holding the elements
# the ADMX schema requires (admx-required.xsd, adml-required.xsd), every
# reference of the .admx resolved in the .adml, and every policy writing the
# key, the value name and the values that the component reads
# (policy/Policy.h, policy/Policy.cpp).
#   check-templates.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
admx=$source_dir/packaging/policy/Quillmark.admx
adml=$source_dir/packaging/policy/en-US/Quillmark.adml
here=$(dirname "$0")
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

xmllint --noout --schema "$here/admx-required.xsd" "$admx"
xmllint --noout --schema "$here/adml-required.xsd" "$adml"

# One XPath answer per line (the default namespace is matched by local name).
values() { xmllint --xpath "$2" "$1" 2>/dev/null | sed -E 's/^ *[a-zA-Z]+="([^"]*)"$/\1/' | sed '/^$/d' || true; }
el() { printf '*[local-name()="%s"]' "$1"; }

# Every $(string.X) and $(presentation.X) of the .admx is in the .adml.
string_ids=$(values "$adml" "//$(el string)/@id")
presentation_ids=$(values "$adml" "//$(el presentation)/@id")
for ref in $(grep -o '\$(string\.[A-Za-z0-9_.]*)' "$admx" | sort -u); do
  id=${ref#\$(string.}; id=${id%)}
  grep -qx "$id" <<<"$string_ids" || fail "string $id is not in the .adml"
done
for ref in $(grep -o '\$(presentation\.[A-Za-z0-9_.]*)' "$admx" | sort -u); do
  id=${ref#\$(presentation.}; id=${id%)}
  grep -qx "$id" <<<"$presentation_ids" || fail "presentation $id is not in the .adml"
done

# The component's own names and words.
policy_h=$source_dir/policy/Policy.h
policy_cpp=$source_dir/policy/Policy.cpp
name_of() { sed -nE "s/.*constexpr char16_t $1\[\] = u\"([^\"]*)\";.*/\1/p" "$policy_h"; }
words_of() { sed -n "/$1(std::u16string_view/,/^}/p" "$policy_cpp" | grep -o 'u"[^"]*"' | tr -d 'u"' | sort; }
most_kept=$(sed -nE 's/.*kMostKeptLogFiles = ([0-9]+);.*/\1/p' "$policy_h")
most_days=$(sed -nE 's/.*kMostKeptLogDays = ([0-9]+);.*/\1/p' "$policy_h")
most_facility=$(sed -nE 's/.*kMostFacility = ([0-9]+);.*/\1/p' "$policy_h")
most_backlog=$(sed -nE 's/.*kMostBacklogMegabytes = ([0-9]+);.*/\1/p' "$policy_h")

policy_xpath() { printf '//%s[@name="%s"]' "$(el policy)" "$1"; }
check_policy() {  # NAME VALUE-NAME
  local p; p=$(policy_xpath "$1")
  [[ -n $(values "$admx" "$p/@name") ]] || { fail "no policy $1"; return; }
  [[ $(values "$admx" "$p/@key") == 'SOFTWARE\Policies\Quillmark' ]] || fail "$1 writes another key"
  [[ $(values "$admx" "$p/@class") == Both ]] || fail "$1 is not for the machine and the user"
  [[ $(values "$admx" "$p//*[@valueName]/@valueName") == "$2" ]] || fail "$1 writes another value than $2"
  # The presentation's control refers to the policy's element.
  local element_id presentation control_ref
  element_id=$(values "$admx" "$p/$(el elements)/*/@id")
  presentation=$(values "$admx" "$p/@presentation"); presentation=${presentation#\$(presentation.}; presentation=${presentation%)}
  control_ref=$(values "$adml" "//$(el presentation)[@id=\"$presentation\"]/*/@refId")
  [[ $control_ref == "$element_id" ]] || fail "$1: the presentation's control refers to '$control_ref', not '$element_id'"
}
check_words() {  # NAME PARSER
  local actual expected
  actual=$(xmllint --xpath "$(policy_xpath "$1")//$(el item)//$(el string)/text()" "$admx" | tr ' ' '\n' | sed '/^$/d' | sort)
  expected=$(words_of "$2")
  [[ $actual == "$expected" ]] || fail "$1 offers '$(echo $actual)', the component reads '$(echo $expected)'"
}

check_policy Alerts "$(name_of kAlerts)"
check_policy KeepLogFiles "$(name_of kKeepLogFiles)"
check_policy StartNewLogEvery "$(name_of kStartNewLogEvery)"
check_policy KeepLogFilesDays "$(name_of kKeepLogFilesDays)"
check_policy Encoding "$(name_of kEncoding)"
check_policy TimeStamps "$(name_of kTimeStamps)"
check_policy Forward "$(name_of kForward)"
check_policy ForwardFacility "$(name_of kForwardFacility)"
check_policy ForwardMaxMessage "$(name_of kForwardMaxMessage)"
check_policy ForwardBacklog "$(name_of kForwardBacklog)"
check_policy ForwardCA "$(name_of kForwardCA)"
check_policy ForwardServerName "$(name_of kForwardServerName)"
check_policy ForwardClientCertificate "$(name_of kForwardClientCertificate)"
check_words Alerts AlertsFrom
check_words StartNewLogEvery StartNewLogEveryFrom
check_words Encoding EncodingFrom
check_words TimeStamps TimeStampsFrom
kept=$(policy_xpath KeepLogFiles)/$(el elements)/$(el decimal)
[[ $(values "$admx" "$kept/@minValue") == 0 && $(values "$admx" "$kept/@maxValue") == "$most_kept" ]] ||
  fail "KeepLogFiles is not 0 to $most_kept"
days=$(policy_xpath KeepLogFilesDays)/$(el elements)/$(el decimal)
[[ $(values "$admx" "$days/@minValue") == 0 && $(values "$admx" "$days/@maxValue") == "$most_days" ]] ||
  fail "KeepLogFilesDays is not 0 to $most_days"
facility=$(policy_xpath ForwardFacility)/$(el elements)/$(el decimal)
[[ $(values "$admx" "$facility/@minValue") == 0 && $(values "$admx" "$facility/@maxValue") == "$most_facility" ]] ||
  fail "ForwardFacility is not 0 to $most_facility"
backlog=$(policy_xpath ForwardBacklog)/$(el elements)/$(el decimal)
[[ -n $most_backlog && $(values "$admx" "$backlog/@minValue") == 0 &&
   $(values "$admx" "$backlog/@maxValue") == "$most_backlog" ]] ||
  fail "ForwardBacklog is not 0 to ${most_backlog:-(no kMostBacklogMegabytes in Policy.h)}"
# Enabled as it comes, no backlog: what the component does without the value.
[[ $(values "$adml" "//$(el presentation)[@id=\"ForwardBacklog\"]/*/@defaultValue") == 0 ]] ||
  fail "ForwardBacklog's box does not start at the default 0"
shortest_message=$(sed -nE 's/.*kShortestMaxMessage = ([0-9]+);.*/\1/p' "$policy_h")
longest_message=$(sed -nE 's/.*kLongestStreamMessage = ([0-9]+);.*/\1/p' "$policy_h")
default_message=$(sed -nE 's/.*kDefaultMaxMessage = ([0-9]+);.*/\1/p' "$policy_h")
message=$(policy_xpath ForwardMaxMessage)/$(el elements)/$(el decimal)
[[ $(values "$admx" "$message/@minValue") == "$shortest_message" &&
   $(values "$admx" "$message/@maxValue") == "$longest_message" ]] ||
  fail "ForwardMaxMessage is not $shortest_message to $longest_message"
[[ $(values "$adml" "//$(el presentation)[@id=\"ForwardMaxMessage\"]/*/@defaultValue") == "$default_message" ]] ||
  fail "ForwardMaxMessage's box does not start at the default $default_message"
# The longest text the policy takes is the longest the component reads.
longest=$(sed -nE 's/.*kLongestForward = ([0-9]+) \+ ([0-9]+) \+ ([0-9]+);.*/\1+\2+\3/p' "$policy_h")
[[ $(values "$admx" "$(policy_xpath Forward)/$(el elements)/$(el text)/@maxLength") == $((longest)) ]] ||
  fail "Forward takes another length than $((longest))"
check_length() {  # POLICY CONSTANT
  local expected
  expected=$(sed -nE "s/.*$2 = ([0-9+ ]+);.*/\1/p" "$policy_h")
  [[ -n $expected ]] || { fail "no $2 in Policy.h"; return; }
  [[ $(values "$admx" "$(policy_xpath "$1")/$(el elements)/$(el text)/@maxLength") == $((expected)) ]] ||
    fail "$1 takes another length than $((expected))"
}
check_length ForwardCA kLongestFileName
check_length ForwardServerName kLongestServerName
check_length ForwardClientCertificate kLongestThumbprint

# The versions named are the version the captions and the packages show
# (major.minor.revision of the project's major.minor.0.revision).
project_version=$(sed -nE 's/^project\(Quillmark VERSION ([0-9.]+) .*/\1/p' "$source_dir/CMakeLists.txt")
IFS=. read -r major minor _ revision <<<"$project_version"
shown_version=$major.$minor.$revision
for text in $(values "$adml" "//$(el string)[starts-with(@id,'SUPPORTED_')]/text()" | grep -oE '[0-9]+(\.[0-9]+)+'); do
  [[ $text == "$shown_version" ]] || fail "a supportedOn text names version $text, users see $shown_version"
done
[[ -n $(values "$adml" "//$(el string)[starts-with(@id,'SUPPORTED_')]/text()") ]] || fail "no supportedOn text"
# Enabling a policy must not preselect a value the component would ignore:
# Forward's box is empty or holds a whole collector.
forward_default=$(xmllint --xpath "string(//$(el presentation)[@id=\"Forward\"]//$(el defaultValue))" "$adml")
[[ -z $forward_default || $forward_default =~ ^(udp|tcp)://[A-Za-z0-9._-]+:[1-9][0-9]*$ ]] ||
  fail "enabling Forward preselects '$forward_default', which the component ignores"

if ((failures > 0)); then
  echo "$failures problems in the templates" >&2
  exit 1
fi
echo "templates: valid, every reference resolved, every policy as the component reads it"
