// Validates glTF files with the Khronos validator and prints every error and
// warning; exits 1 when there is one, 0 otherwise.
// usage: node gltf_validate.js VALIDATOR_FOLDER FILE...
'use strict';
const fs = require('fs');
const path = require('path');

const validator = require(path.join(path.resolve(process.argv[2]), 'node_modules', 'gltf-validator'));

async function validate(file) {
    const data = new Uint8Array(fs.readFileSync(file));
    const report = await validator.validateBytes(data, {
        uri: path.basename(file),
        maxIssues: 0,
        externalResourceFunction: (uri) =>
            new Promise((resolve, reject) => {
                fs.readFile(path.join(path.dirname(file), decodeURIComponent(uri)), (error, bytes) =>
                    error ? reject(error.toString()) : resolve(new Uint8Array(bytes)));
            }),
    });
    const bad = report.issues.messages.filter((m) => m.severity <= 1);
    for (const m of bad)
        console.log(`${file}: ${m.severity === 0 ? 'error' : 'warning'} ${m.code} at ${m.pointer || '-'}: ${m.message}`);
    return { errors: report.issues.numErrors, warnings: report.issues.numWarnings,
             infos: report.issues.numInfos, hints: report.issues.numHints };
}

(async () => {
    let failed = 0;
    for (const file of process.argv.slice(3)) {
        const counts = await validate(file);
        console.log(`${file}: ${counts.errors} errors, ${counts.warnings} warnings, ${counts.infos} infos, ` +
                    `${counts.hints} hints`);
        if (counts.errors > 0 || counts.warnings > 0) failed++;
    }
    process.exit(failed > 0 ? 1 : 0);
})().catch((error) => {
    console.log(`validator failed: ${error}`);
    process.exit(2);
});
