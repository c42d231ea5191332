// Draws up the open-source credits, /open-source-credits.json among the embedded web assets, from
// what the build really ships: the npm packages of the lock file's production tree with their own
// licence files, the parts carried inside pdf.js, the fonts (npm font packages and the Debian font
// files the engine copies), and the Debian libraries that the shell's CMake lists link or compile
// in, with their Debian copyright files. Run after build-engine-assets.mjs; nothing is committed.
//
// Usage: node tools/gen-credits.mjs <export folder>

import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const [outDir] = process.argv.slice(2);
if (!outDir) {
  console.error("usage: gen-credits.mjs <export folder>");
  process.exit(2);
}
const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const product = { name: "Calvenmark Tessivane", version: "1.0.0", copyright: "Copyright © 2026 Dravenholt. All rights reserved." };
const GENERATED = "2026-12-22";

function fail(message) {
  console.error(`gen-credits: ${message}`);
  process.exit(1);
}

// ---- Licence texts, shared between components where the body is the same ---------------------

const licenseTexts = {};
const SPDX_NAMES = {
  MIT: "MIT License",
  Expat: "MIT License (Expat)",
  ISC: "ISC License",
  "0BSD": "BSD Zero Clause License",
  "BSD-2-Clause": 'BSD 2-Clause "Simplified" License',
  "BSD-3-Clause": 'BSD 3-Clause "New" or "Revised" License',
  "Apache-2.0": "Apache License 2.0",
  "OFL-1.1": "SIL Open Font License 1.1",
  Zlib: "zlib License",
  "CC-BY-4.0": "Creative Commons Attribution 4.0 International",
  "MPL-2.0": "Mozilla Public License 2.0",
  "LGPL-2.0-or-later": "GNU Lesser General Public License 2.0 or later",
  "LGPL-2.1-or-later": "GNU Lesser General Public License 2.1 or later",
  "LGPL-2.1-only": "GNU Lesser General Public License 2.1 only",
  "LGPL-3.0-or-later": "GNU Lesser General Public License 3.0 or later",
  "GPL-2.0-or-later": "GNU General Public License 2.0 or later",
  "GPL-3.0-or-later": "GNU General Public License 3.0 or later",
};
const COPYRIGHT_LINE = /^\s*(copyright\b|\(c\)|©)/i;

function splitCopyright(text) {
  const copyright = [];
  const body = [];
  for (const line of text.replace(/\r\n/g, "\n").split("\n")) {
    if (COPYRIGHT_LINE.test(line)) copyright.push(line.trim());
    else body.push(line);
  }
  return { copyright, body: body.join("\n").trim() };
}

/** The key of a licence text: the SPDX key, or key~N for a further, differing body. */
function addLicenseText(spdx, body, name = SPDX_NAMES[spdx] ?? spdx) {
  const base = spdx.replace(/[()]/g, "").replace(/ (AND|OR|WITH) /g, "-$1-");
  for (let n = 1; ; n++) {
    const key = n === 1 ? base : `${base}~${n}`;
    const known = licenseTexts[key];
    if (!known) {
      licenseTexts[key] = { spdx, name, text: body };
      return key;
    }
    if (known.text === body) return key;
  }
}

// ---- npm packages -----------------------------------------------------------------------------

const GROUP_OF = [
  [/^(@base-ui|@floating-ui)\/|^(lucide-react|clsx|class-variance-authority|tailwind-merge|reselect)$/, "ui"],
  [/^(@pdf-lib)\/|^(pdf-lib|pdfjs-dist|pako|fflate|tslib)$/, "pdf"],
  [/^@fontsource\//, "assets"],
];
const groupOf = (name) => GROUP_OF.find(([pattern]) => pattern.test(name))?.[1] ?? "app-runtime";

/** The one licence shown for an "A OR B" choice: the simplest permissive one. */
const PREFERENCE = ["MIT", "ISC", "0BSD", "BSD-2-Clause", "BSD-3-Clause", "Zlib", "Apache-2.0"];
function presented(expression) {
  const plain = expression.replace(/[()]/g, "").trim();
  if (plain.includes(" OR ")) {
    const options = plain.split(" OR ").map((s) => s.trim());
    const chosen = PREFERENCE.find((p) => options.includes(p)) ?? options[0];
    return [chosen];
  }
  return plain.split(" AND ").map((s) => s.trim());
}

const lock = JSON.parse(readFileSync(join(root, "package-lock.json"), "utf8"));
// Shipped: the lock file's production tree (optional native packages are only used on the build
// machine and are not installed into the export), plus the build tools whose output is in it.
const SHIPPED_BUILD_TOOLS = {
  tailwindcss: "its base and utility styles are in the shipped stylesheet",
  rolldown: "its module runtime is in the file-processing worker bundle",
};

const components = [];
const seen = new Set();
for (const [path, entry] of Object.entries(lock.packages)) {
  if (!path) continue;
  const name = path.slice(path.lastIndexOf("node_modules/") + "node_modules/".length);
  const tool = SHIPPED_BUILD_TOOLS[name];
  // "devOptional": a development package that production would take only as an optional one.
  if ((entry.dev && !tool) || entry.optional || entry.devOptional) continue;
  const id = `npm:${name}@${entry.version}`;
  if (seen.has(id)) continue;
  seen.add(id);
  const folder = join(root, path);
  if (!existsSync(folder)) fail(`${path} is not installed; run scripts/setup`);
  const meta = JSON.parse(readFileSync(join(folder, "package.json"), "utf8"));
  const expression = entry.license ?? meta.license ?? "UNKNOWN";
  const shown = presented(expression);
  const files = readdirSync(folder).filter((f) => /^(licen[cs]e|copying)(\.(md|txt))?$/i.test(f));
  let copyright = [];
  const refs = [];
  let evidence = tool ? `confirmed (${tool})` : "confirmed (production dependency in the lock file)";
  if (files.length) {
    const split = splitCopyright(readFileSync(join(folder, files[0]), "utf8"));
    copyright = split.copyright;
    refs.push(addLicenseText(shown.length === 1 ? shown[0] : expression.replace(/[()]/g, ""), split.body));
  } else {
    evidence = "assumed (the package ships no licence file; the text of its stated licence is shown)";
  }
  const author = typeof meta.author === "string" ? meta.author : (meta.author?.name ?? null);
  const repo = typeof meta.repository === "string" ? meta.repository : meta.repository?.url;
  components.push({
    id,
    name,
    version: entry.version,
    ecosystem: "npm",
    group: groupOf(name),
    license: expression,
    presentedAs: shown.map((s) => SPDX_NAMES[s] ?? s),
    licenseTextRefs: refs,
    copyright,
    author,
    url: meta.homepage ?? (repo ? repo.replace(/^git\+/, "").replace(/\.git$/, "") : null),
    ships: tool ? "build output inside the web interface" : "inside the web interface's scripts, styles or assets",
    evidence,
    copyleft: "none",
  });
}
// A package without its own licence file shows the shared body of its stated licence.
for (const c of components) {
  if (c.licenseTextRefs.length) continue;
  const key = presented(c.license)[0];
  if (!licenseTexts[key]) fail(`${c.id} ships no licence file and no other package has its ${key} text`);
  c.licenseTextRefs.push(key);
}

// ---- Parts carried inside pdf.js ---------------------------------------------------------------

const pdfjs = join(root, "node_modules/pdfjs-dist");
const PDFJS_PARTS = [
  ["openjpeg", "OpenJPEG", "BSD-2-Clause", "wasm/openjpeg.wasm", "LICENSE_OPENJPEG"],
  ["qcms", "qcms", "MIT", "wasm/qcms_bg.wasm", "LICENSE_QCMS"],
  ["pdfium-jbig2", "PDFium JBIG2 decoder", "LicenseRef-pdfium-jbig2", "wasm/jbig2.wasm", "LICENSE_JBIG2"],
];
for (const [short, name, spdx, ships, file] of PDFJS_PARTS) {
  const licence = join(pdfjs, "wasm", file);
  if (!existsSync(licence)) fail(`${licence} is missing`);
  const split = splitCopyright(readFileSync(licence, "utf8"));
  components.push({
    id: `embedded:${short}`,
    name,
    version: "toolchain output",
    ecosystem: "embedded",
    group: "pdf",
    license: spdx,
    presentedAs: [SPDX_NAMES[spdx] ?? name + " License"],
    licenseTextRefs: [addLicenseText(spdx, split.body, SPDX_NAMES[spdx] ?? `${name} License`)],
    copyright: split.copyright,
    author: null,
    url: null,
    ships: `pdfjs/${ships} among the web assets`,
    evidence: "confirmed (the file is copied into the export)",
    copyleft: "none",
  });
}

// ---- Debian: fonts and libraries ---------------------------------------------------------------

function run(cmd, args) {
  return execFileSync(cmd, args, { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
}

/** The Debian package that owns a file. */
function packageOf(file) {
  const real = realpathSync(file);
  // Under the merged /usr the package database may know the file by its /lib path.
  // The versioned file a link points at belongs to the runtime package, the link to the -dev one.
  for (const candidate of [real, real.replace(/^\/usr\/lib\//, "/lib/"), file]) {
    try {
      const line = run("dpkg-query", ["-S", candidate]).split("\n")[0];
      return line.slice(0, line.indexOf(":"));
    } catch {
      // try the next spelling
    }
  }
  fail(`no Debian package owns ${file}`);
}

const COMMON = {
  "LGPL-2+": ["LGPL-2.0-or-later", "LGPL-2"],
  "LGPL-2.1+": ["LGPL-2.1-or-later", "LGPL-2.1"],
  "LGPL-2.1": ["LGPL-2.1-only", "LGPL-2.1"],
  "LGPL-3+": ["LGPL-3.0-or-later", "LGPL-3"],
  "GPL-2+": ["GPL-2.0-or-later", "GPL-2"],
  "GPL-3+": ["GPL-3.0-or-later", "GPL-3"],
  "Apache-2.0": ["Apache-2.0", "Apache-2.0"],
  "MPL-2.0": ["MPL-2.0", "MPL-2.0"],
};

/** Reads a Debian copyright file: its text, the main licence and the main copyright lines. */
function debianCopyright(pkg) {
  const file = `/usr/share/doc/${pkg}/copyright`;
  if (!existsSync(file)) fail(`${file} is missing`);
  const text = readFileSync(file, "utf8");
  const stanza = text.split(/\n\s*\n/).find((s) => /^Files:\s*\*\s*$/m.test(s)) ?? "";
  const license = /^License:\s*(.+)$/m.exec(stanza)?.[1].trim() ?? /^License:\s*(.+)$/m.exec(text)?.[1].trim() ?? "see notice";
  const copyright = [];
  const field = /^Copyright:([^\n]*(?:\n[ \t]+[^\n]*)*)/m.exec(stanza);
  if (field) for (const line of field[1].split("\n")) if (line.trim()) copyright.push(line.trim());
  return { text, license, copyright };
}

function debianComponent(pkg, { group, ecosystem, id, name, ships }) {
  const version = run("dpkg-query", ["-W", "-f=${Version}", pkg]).trim();
  const { text, license, copyright } = debianCopyright(pkg);
  // The main licence is shown; a choice ("A or B") shows its first, the notice file tells the rest.
  const names = [license.split(/\s+(?:or|and|\|)\s+/i)[0].trim()];
  const refs = [];
  const presentedAs = [];
  for (const l of names) {
    const common = COMMON[l];
    if (common && existsSync(`/usr/share/common-licenses/${common[1]}`)) {
      refs.push(addLicenseText(common[0], readFileSync(`/usr/share/common-licenses/${common[1]}`, "utf8").trim()));
      presentedAs.push(SPDX_NAMES[common[0]]);
    } else {
      presentedAs.push(SPDX_NAMES[l] ?? l);
    }
  }
  const copyleft = /LGPL|Lesser General Public/.test(license === "see notice" ? text : license)
    ? "lgpl"
    : /MPL/.test(license)
      ? "mpl-2.0"
      : "none";
  return {
    id: id ?? `debian:${pkg}@${version}`,
    name: name ?? pkg,
    version,
    ecosystem,
    group,
    license,
    presentedAs: license === "see notice" ? ["the licences in its notice"] : presentedAs,
    licenseTextRefs: refs,
    copyright,
    author: null,
    url: /^Source:\s*(\S+)/m.exec(text)?.[1] ?? null,
    ships,
    evidence: "confirmed (owner of the linked or copied file in the package database)",
    copyleft,
    noticeFileText: text,
    ...(copyleft !== "none"
      ? { sourceUrl: `https://sources.debian.org/src/${run("dpkg-query", ["-W", "-f=${source:Package}", pkg]).trim()}/`, offerSource: true }
      : {}),
  };
}

for (const [file, id, name] of [
  ["/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", "font:wenquanyi-micro-hei", "WenQuanYi Micro Hei"],
  ["/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf", "font:noto-sans", "Noto Sans"],
]) {
  if (!existsSync(file)) fail(`${file} is missing; run scripts/setup`);
  const c = debianComponent(packageOf(file), { group: "assets", ecosystem: "font", id, name, ships: "fonts/ among the web assets" });
  components.push(c);
}

// The libraries the shell's CMake lists link: every pkg-config module they name, and the
// find_package libraries, each found through the file it provides.
const cmakeLists = run("find", [join(root, "src"), "-name", "CMakeLists.txt"]).split("\n").filter(Boolean);
cmakeLists.push(join(root, "CMakeLists.txt"));
const modules = new Set();
const packages = new Set();
for (const list of cmakeLists) {
  const text = readFileSync(list, "utf8");
  for (const m of text.matchAll(/pkg_check_modules\(\w+\s+REQUIRED\s+IMPORTED_TARGET(?:\s+GLOBAL)?\s+([^)]+)\)/g)) {
    for (const mod of m[1].trim().split(/\s+/)) modules.add(mod);
  }
  for (const m of text.matchAll(/find_package\((\S+)\s+REQUIRED\)/g)) packages.add(m[1]);
}
// Only what the program carries: test and benchmark frameworks are left out.
const FIND_PACKAGE_FILES = {
  OpenSSL: "libcrypto",
  nlohmann_json: "/usr/include/nlohmann/json.hpp",
  spdlog: "spdlog",
  "tl-expected": "/usr/include/tl/expected.hpp",
  SQLiteCpp: "/usr/include/SQLiteCpp/SQLiteCpp.h",
  PkgConfig: null,
  Threads: null,
  GTest: null,
  benchmark: null,
};
const owners = new Map();
function addOwner(file, ships) {
  if (!existsSync(file)) return;
  const pkg = packageOf(file);
  if (!owners.has(pkg)) owners.set(pkg, ships);
}
function addModule(mod) {
  const libdirs = run("pkg-config", ["--variable=libdir", mod]).trim();
  for (const flag of run("pkg-config", ["--libs-only-l", mod]).trim().split(/\s+/).filter(Boolean)) {
    const lib = join(libdirs, `lib${flag.slice(2)}.so`);
    addOwner(existsSync(lib) ? lib : join(libdirs, `lib${flag.slice(2)}.a`), "linked by the program");
  }
}
for (const mod of modules) addModule(mod);
for (const name of packages) {
  if (!(name in FIND_PACKAGE_FILES)) fail(`find_package(${name}) has no entry here; say which file it provides`);
  const what = FIND_PACKAGE_FILES[name];
  if (!what) continue;
  if (what.startsWith("/")) addOwner(what, "compiled into the program");
  else addModule(what);
}
for (const [pkg, ships] of [...owners].sort(([a], [b]) => a.localeCompare(b))) {
  components.push(debianComponent(pkg, { group: "native", ecosystem: "debian", ships }));
}

// ---- The document ------------------------------------------------------------------------------

const GROUPS = [
  { id: "app-runtime", title: "App framework and runtime", order: 1 },
  { id: "ui", title: "Interface components", order: 2 },
  { id: "pdf", title: "PDF, ZIP and font handling", order: 3 },
  { id: "ocr", title: "Text recognition (OCR)", order: 4 },
  { id: "assets", title: "Fonts", order: 6 },
  { id: "native", title: "Desktop shell libraries and the database (Debian)", order: 7 },
];
const groups = GROUPS.filter((g) => components.some((c) => c.group === g.id));
components.sort((a, b) => groups.findIndex((g) => g.id === a.group) - groups.findIndex((g) => g.id === b.group));

const lgpl = components.filter((c) => c.copyleft === "lgpl");
const jpeg = components.filter((c) => /jpeg/.test(c.id));
const requiredStatements = [];
if (jpeg.length) {
  requiredStatements.push({
    id: "ijg-acknowledgment",
    appliesTo: jpeg.map((c) => c.id),
    text: "This software is based in part on the work of the Independent JPEG Group.",
    why: "The IJG licence of libjpeg, carried in libjpeg-turbo, asks for this sentence in the documentation.",
    required: true,
  });
}
if (lgpl.length) {
  requiredStatements.push({
    id: "lgpl-source",
    appliesTo: lgpl.map((c) => c.id),
    text: `Tessivane links these libraries under the GNU Lesser General Public License dynamically, as Debian ships them, and you may replace them with your own builds: ${lgpl.map((c) => c.name).join(", ")}. Their source code is available from Debian at https://sources.debian.org/.`,
    why: "The LGPL asks that users may relink the application against modified versions of the library and can obtain its source code.",
    required: true,
  });
}
requiredStatements.push({
  id: "dual-license-election",
  appliesTo: ["*"],
  text: "Where a component is offered under more than one license, the choice shown here is the simplest permissive one offered by its authors.",
  why: "Several packages are offered under a choice of licences.",
});
for (const c of components) {
  const statement = requiredStatements.find((s) => s.id !== "dual-license-election" && s.appliesTo.includes(c.id));
  if (statement) c.requiredStatement = statement.id;
}

const byEcosystem = {};
for (const c of components) byEcosystem[c.ecosystem] = (byEcosystem[c.ecosystem] ?? 0) + 1;
const credits = {
  schema: "calvenmark-tessivane/open-source-credits/1",
  generated: GENERATED,
  updated: GENERATED,
  summary: {
    components: components.length,
    byEcosystem,
    licenseTexts: Object.keys(licenseTexts).length,
    copyleft: components.filter((c) => c.copyleft !== "none").map((c) => c.id),
  },
  product,
  basis: {
    npm: "The lock file's production tree (optional native packages, which run only on the build machine, left out), plus the build tools whose output ships; each licence text is the package's own licence file.",
    embedded: "Parts that pdf.js carries as separate files (its WebAssembly decoders), with the licence files pdf.js ships beside them.",
    font: "The Debian font files the document engine copies into the web assets, with their Debian copyright files.",
    debian: "The libraries named by the shell's CMake lists, each traced to the Debian package that owns the file the program links or compiles in, with that package's copyright file.",
    note: 'Evidence: "confirmed" when the file that ships was traced to the component, "assumed" when the component ships but a detail (such as its licence text) was taken from its stated licence, "courtesy" when listed without shipping.',
  },
  howToRender:
    "Show the required statements without a condition, then the groups by order, each component as a closed disclosure: name, version, ' · ' and its licence names joined by ' or '; opened: copyright lines (or the author), the address as text, bundled notices, the notice file and the licence texts verbatim.",
  requiredStatements,
  groups,
  licenseTexts,
  components,
  revisions: [`${GENERATED}: first list, drawn up from the lock file, the pdf.js files, the fonts and the linked Debian libraries.`],
};
writeFileSync(join(outDir, "open-source-credits.json"), JSON.stringify(credits, null, 1));
console.log(`open-source credits: ${components.length} components in ${relative(root, outDir) || "."}`);
