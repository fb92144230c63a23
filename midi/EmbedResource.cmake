# Turns a file into a C++ source with its bytes as an array (run with cmake -P):
#   -DINPUT=<file> -DOUTPUT=<cpp> -DSYMBOL=<name>
# The array gets a terminating NUL that is not counted in <name>Size.
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.\n"
"namespace Pk {\n"
"extern const unsigned char ${SYMBOL}Data[];\n"
"extern const int ${SYMBOL}Size;\n"
"const unsigned char ${SYMBOL}Data[] = {\n    ${bytes}0x00};\n"
"const int ${SYMBOL}Size = ${size};\n"
"}  // namespace Pk\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
