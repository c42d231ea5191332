export * from "./record";
export * from "./record-conversions";
export * from "./prep";
export * from "./folders";
