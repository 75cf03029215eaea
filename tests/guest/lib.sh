# What every guest test script has: case_result NAME TEXT prints the line of
# one case ("GUEST-CASE NAME TEXT"), which the test compares. printf, since
# dash's echo would take a backslash in TEXT as an escape.
case_result() {
	_name=$1
	shift
	printf 'GUEST-CASE %s %s\n' "$_name" "$*"
}
