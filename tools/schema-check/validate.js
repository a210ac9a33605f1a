// Validates JSON files against a JSON Schema with Ajv and prints one line
// of JSON per file, in the order given: {"file": ..., "valid": true|false,
// "errors": [...]}. A file that cannot be read or is not JSON is reported
// invalid with the reason, and the files after it are still validated. A
// UTF-8 byte order mark at the start is allowed, as plumtide's readers
// allow it.
//
//   node tools/schema-check/validate.js SCHEMA FILE...
"use strict";
const fs = require("fs");
const Ajv = require("ajv");

// The text of a file as UTF-8, without a leading byte order mark.
function readText(file) {
  const text = fs.readFileSync(file, "utf8");
  return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
}

// What the validator says of one file.
function check(validate, file) {
  let data;
  try {
    data = JSON.parse(readText(file));
  } catch (e) {
    return { file, valid: false, errors: [`/ not JSON: ${e.message}`] };
  }
  const valid = validate(data);
  const errors = (validate.errors || []).map(
    (e) => `${e.instancePath || "/"} ${e.message}`
  );
  return { file, valid, errors };
}

const [schemaPath, ...files] = process.argv.slice(2);
const ajv = new Ajv({ allErrors: true, strict: true });
const validate = ajv.compile(JSON.parse(readText(schemaPath)));
for (const file of files) {
  console.log(JSON.stringify(check(validate, file)));
}
