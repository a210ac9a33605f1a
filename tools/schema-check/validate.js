// Validates JSON files against a JSON Schema with Ajv and prints one line
// of JSON per file: {"file": ..., "valid": true|false, "errors": [...]}.
//
//   node tools/schema-check/validate.js SCHEMA FILE...
"use strict";
const fs = require("fs");
const Ajv = require("ajv");

const [schemaPath, ...files] = process.argv.slice(2);
const ajv = new Ajv({ allErrors: true, strict: true });
const validate = ajv.compile(JSON.parse(fs.readFileSync(schemaPath, "utf8")));
for (const file of files) {
  const data = JSON.parse(fs.readFileSync(file, "utf8"));
  const valid = validate(data);
  const errors = (validate.errors || []).map(
    (e) => `${e.instancePath || "/"} ${e.message}`
  );
  console.log(JSON.stringify({ file, valid, errors }));
}
