/**
 * Fakes for driving the desk controller in Node: a project service whose calls wait until the
 * test releases them (in any order it chooses) or answer at once, a document engine that builds
 * sources and stamps from plain values, and a shell that records what it was asked.
 */

import { EMPTY_PACKET, type Packet } from "@/builders";
import type { PreparedSource, ProjectSource } from "@/engine";
import { createLiveVisit, type LiveVisitController } from "./controller";
import type { DeskEngine, DeskService, DeskShell, DeskStamp, LiveVisitDeps, VisitSnapshot } from "./deps";

export interface Call {
  name: string;
  args: unknown[];
  resolve(value?: unknown): void;
  reject(error: unknown): void;
  settled: boolean;
}

export type Reply = (...args: unknown[]) => unknown;

/** A project held by the fake service: saves change it, every answer is a snapshot of it. */
export interface FakeProject {
  snapshot: VisitSnapshot;
}

export function snapshotOf(id: string, patch: Partial<VisitSnapshot> = {}): VisitSnapshot {
  const caseId = patch.project?.caseId ?? "case-a";
  return {
    stamps: [],
    sequence: 1,
    project: { id, name: `Project ${id}`, caseId, type: "general", archived: false },
    projects: [{ id, name: `Project ${id}`, caseId, archived: false }],
    cases: [{ id: caseId, name: "Case A" }],
    sources: [],
    packet: { ...EMPTY_PACKET, items: [] },
    exports: [],
    productionRevisions: [],
    batesLedger: null,
    notes: "",
    tasks: [],
    prepRevision: 0,
    exhibits: [],
    exhibitRevision: 0,
    documentFolders: null,
    ...patch,
  };
}

/**
 * The service: `hold(name)` makes that operation's calls wait for `release`; every other call is
 * answered by its reply (default: the snapshot of the project it names).
 */
export function fakeService(projects: Record<string, VisitSnapshot>, active: string) {
  const calls: Call[] = [];
  const held = new Set<string>();
  const replies = new Map<string, Reply>();
  let activeId = active;
  // A copy of the project's lists, sharing the items: saves replace items, never change them.
  const snap = (id: string): VisitSnapshot => {
    const found = projects[id];
    if (!found) throw new Error(`no project ${id}`);
    return {
      ...found,
      project: { ...found.project },
      projects: found.projects.map((p) => ({ ...p })),
      stamps: [...found.stamps],
      sources: [...found.sources],
      exhibits: [...found.exhibits],
      packet: { ...found.packet, items: [...found.packet.items] },
    };
  };
  const defaults: Record<string, Reply> = {
    loadVisit: (id) => snap((id as string | null) ?? activeId),
    setActiveProject: (id) => {
      activeId = id as string;
      return snap(activeId);
    },
    openCaseFromShelf: (caseId) => {
      const found = Object.values(projects).find((p) => p.project.caseId === caseId);
      if (!found) return null;
      activeId = found.project.id;
      return snap(activeId);
    },
    saveProjectPacket: (id, packet) => {
      projects[id as string]!.packet = structuredClone(packet as Packet);
      return snap(id as string);
    },
    saveProjectExhibits: (id, input) => {
      const project = projects[id as string]!;
      project.exhibits = structuredClone((input as { exhibits: VisitSnapshot["exhibits"] }).exhibits);
      project.exhibitRevision += 1;
      return snap(id as string);
    },
    saveProjectSource: (source, id) => {
      const project = projects[id as string]!;
      project.sources = [...project.sources.filter((s) => s.id !== (source as ProjectSource).id), source as ProjectSource];
      return snap(id as string);
    },
    reserveRecordId: (date, id) => {
      const project = projects[id as string]!;
      const n = project.sequence++;
      return `REC-${(date as Date).toISOString().slice(0, 10)}-${String(n).padStart(3, "0")}`;
    },
    saveStamp: (stamp, options) => {
      const project = projects[(options as { projectId: string }).projectId]!;
      const record = stamp as DeskStamp;
      project.stamps = [record, ...project.stamps.filter((s) => s.id !== record.id)];
      return undefined;
    },
    archiveProject: (caseId, id, archive) => {
      const project = projects[id as string]!;
      project.project.archived = archive !== false;
      for (const p of Object.values(projects)) p.projects = p.projects.map((s) => (s.id === id ? { ...s, archived: archive !== false } : s));
      return snap(activeId);
    },
    saveProjectPrep: (id) => snap(id as string),
  };
  const service = new Proxy({} as DeskService, {
    get(_target, name: string) {
      return (...args: unknown[]) =>
        new Promise((resolve, reject) => {
          const answer = () => {
            try {
              const reply = replies.get(name) ?? defaults[name];
              if (!reply) throw new Error(`the fake service has no ${name}`);
              resolve(reply(...args));
            } catch (error) {
              reject(error);
            }
          };
          const call: Call = {
            name,
            args,
            settled: false,
            resolve: (value?: unknown) => {
              call.settled = true;
              if (value === undefined) answer();
              else resolve(value);
            },
            reject: (error: unknown) => {
              call.settled = true;
              reject(error);
            },
          };
          calls.push(call);
          if (!held.has(name)) call.resolve();
        });
    },
  });
  return {
    service,
    calls,
    projects,
    hold: (name: string) => void held.add(name),
    letGo: (name: string) => void held.delete(name),
    reply: (name: string, reply: Reply) => void replies.set(name, reply),
    callsOf: (name: string) => calls.filter((c) => c.name === name),
    /** The first call of that name still waiting (waits for it to be made). */
    async waiting(name: string): Promise<Call> {
      for (let i = 0; i < 200; i += 1) {
        const call = calls.find((c) => c.name === name && !c.settled);
        if (call) return call;
        await tick();
      }
      throw new Error(`no waiting ${name} call`);
    },
  };
}

export async function tick(times = 1): Promise<void> {
  for (let i = 0; i < times; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
}

/** Runs microtasks and timers of zero delay until nothing changes for a few rounds. */
export async function settle(): Promise<void> {
  await tick(10);
}

export function fakePrepared(name: string, pages = 1, kind: "pdf" | "image" = "pdf"): PreparedSource {
  return {
    fileName: name,
    kind,
    origin: kind,
    ...(kind === "pdf" ? { pdf: { bytes: new Uint8Array([1, 2, 3]), pageCount: pages } } : { image: { previewUrl: "blob:x" } }),
  } as unknown as PreparedSource;
}

export function fakeEngine(overrides: Partial<DeskEngine> = {}): DeskEngine & { built: string[] } {
  const built: string[] = [];
  let n = 0;
  const engine = {
    built,
    buildProjectSource: async (file: File, existing: readonly ProjectSource[]) => {
      built.push(file.name);
      const hash = `h:${new TextDecoder().decode(await file.arrayBuffer())}`;
      const twin = existing.find((s) => s.original?.sha256 === hash);
      n += 1;
      return {
        id: `src-${n}`,
        fileName: file.name,
        importedAtIso: "2026-12-27T00:00:00.000Z",
        status: "ready",
        original: { bytes: new Uint8Array(4), mimeType: "application/pdf", byteSize: 4, sha256: hash },
        printable: { kind: "pdf" },
        pageCount: 5,
        ...(twin ? { duplicateOf: twin.id } : {}),
      } as unknown as ProjectSource;
    },
    retryProjectSource: async (source: ProjectSource) => source,
    preparedFromProjectSource: async (source: ProjectSource) => fakePrepared(source.fileName, source.pageCount || 1),
    hydrateStoredSource: async () => fakePrepared("stored.pdf"),
    revokeSource: () => undefined,
    toStoredSource: () => ({}) as never,
    prepareEmbeddedPayload: async () => ({}) as never,
    buildStampPdfResult: async () => ({ pdfBytes: new Uint8Array([9]), fingerprint: {} as never }),
    stampDownloadBytes: async () => new Uint8Array([7]),
    suggestWhatLine: async () => ({ text: null, note: "" }),
    pageTextBoxes: async () => [],
    loadFonts: async () => ({}) as never,
    buildPacketPdf: async () => new Uint8Array([5]),
    describePacketBuildError: (error: unknown) => String((error as Error)?.message ?? error),
    sha256Hex: async (bytes: Uint8Array) => `h:${new TextDecoder().decode(bytes)}`,
    arrangeProject: (arrangement: { tree: unknown; packet: Packet }) => arrangement,
    exportNames: {
      packetFileName: (name: string) => `${name} packet.pdf`,
      finalizedPacketFileName: (name: string, v: number) => `${name} v${v}.pdf`,
      companionIndexFileName: (name: string, v: number) => `${name} v${v} index.pdf`,
      manifestFileName: (name: string, v: number) => `${name} v${v} manifest.json`,
      exhibitFileName: () => "exhibit.pdf",
      projectBackupFileName: (name: string) => `${name}.zip`,
    },
    fetchSample: async () => ({ ok: false, arrayBuffer: async () => new ArrayBuffer(0) }),
    ...overrides,
  };
  return engine as unknown as DeskEngine & { built: string[] };
}

export function fakeShell(overrides: Partial<DeskShell> = {}) {
  const log: { name: string; args: unknown[] }[] = [];
  const record =
    (name: string, value: unknown = undefined) =>
    async (...args: unknown[]) => {
      log.push({ name, args });
      return value;
    };
  let dropListener: ((message: Parameters<Parameters<DeskShell["onDesktopDrop"]>[0]>[0]) => void) | null = null;
  const shell: DeskShell = {
    desktop: true,
    log: () => undefined,
    readCaseFile: record("readCaseFile", new Uint8Array([1])) as DeskShell["readCaseFile"],
    deleteRemoved: record("deleteRemoved"),
    setActiveCase: record("setActiveCase"),
    appState: async () => ({}),
    chooseFolder: async () => null,
    inspectCaseFolder: record("inspectCaseFolder"),
    addCaseFolder: async () => ({ id: "case-new" }),
    reveal: record("reveal"),
    download: record("download"),
    noticeFilesSavedInCase: (...args: unknown[]) => void log.push({ name: "noticeFilesSavedInCase", args }),
    reloadPage: () => void log.push({ name: "reloadPage", args: [] }),
    caseStore: null,
    backups: null,
    setQuitWork: () => undefined,
    setQuitQuestion: () => undefined,
    onDesktopDrop: (listener) => {
      dropListener = listener;
      return () => {
        dropListener = null;
      };
    },
    ...overrides,
  };
  return { shell, log, drop: (message: Parameters<Parameters<DeskShell["onDesktopDrop"]>[0]>[0]) => dropListener?.(message) };
}

/** A file whose bytes are its name; "x copy" holds the bytes of "x". */
export function file(name: string): File {
  return new File([new TextEncoder().encode(name.replace(/ copy$/, ""))], name, { type: "application/pdf" });
}

export interface Desk {
  controller: LiveVisitController;
  fake: ReturnType<typeof fakeService>;
  engine: ReturnType<typeof fakeEngine>;
  shell: ReturnType<typeof fakeShell>;
  state: () => ReturnType<LiveVisitController["store"]["get"]>;
}

/** A started desk on project "p1" (and "p2" in the same case), after its first load. */
export async function startDesk(
  options: {
    projects?: Record<string, VisitSnapshot>;
    active?: string;
    engine?: Partial<DeskEngine>;
    shell?: Partial<DeskShell>;
    deps?: Partial<LiveVisitDeps>;
    before?: (fake: ReturnType<typeof fakeService>) => void;
  } = {},
): Promise<Desk> {
  const projects = options.projects ?? {
    p1: snapshotOf("p1", { projects: [{ id: "p1", name: "Project p1", archived: false }, { id: "p2", name: "Project p2", archived: false }] }),
    p2: snapshotOf("p2", { projects: [{ id: "p1", name: "Project p1", archived: false }, { id: "p2", name: "Project p2", archived: false }] }),
  };
  const fake = fakeService(projects, options.active ?? "p1");
  options.before?.(fake);
  const engine = fakeEngine(options.engine);
  const shell = fakeShell(options.shell);
  const controller = createLiveVisit({
    service: fake.service,
    engine,
    shell: shell.shell,
    clock: { now: () => new Date("2026-12-27T10:00:00Z") },
    ...options.deps,
  });
  controller.start();
  controller.actions.setLocalDate("2026-12-27");
  await controller.firstLoad;
  await settle();
  return { controller, fake, engine, shell, state: controller.store.get };
}
