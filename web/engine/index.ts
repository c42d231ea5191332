export * from "./limits";
export { cleanSingleLine, cutToLength, stripControlCharacters } from "./typed-text";
