# Writes the PEM bundle INPUT into OUTPUT as a C++ byte array behind server::upstream::built_in_roots().
# Run at build time (cmake -DINPUT=... -DOUTPUT=... -P this file).
file(READ "${INPUT}" pem)
string(FIND "${pem}" "-----BEGIN CERTIFICATE-----" first)
if(first EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds no PEM certificate")
endif()
file(READ "${INPUT}" hex HEX)
# Sixteen bytes a line keeps the generated file readable by tools.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT} by cmake/EmbedRootCertificates.cmake; do not edit.
#include \"server/root_certificates.h\"

namespace server::upstream {

namespace {
const unsigned char bundle[] = {
${bytes}
};
}  // namespace

std::string_view built_in_roots() { return {reinterpret_cast<const char*>(bundle), sizeof bundle}; }

}  // namespace server::upstream
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
